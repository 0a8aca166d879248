/*
 * These tests cover the kernel's object table and the memory blocks kept in it. Objects are
 * registered under increasing uids and found again by uid and type code, and allocations add
 * blocks to the same table, where they are looked up as MemBlock. The expected uids and addresses
 * rely on the kernel reset that the fixture does before each test.
 */
#include "runtime/kernel/kernel_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel_fixture.h"
#include "runtime/kernel/memory_partition.h"

namespace {

using kt2rt::kernel::ObjectType;

class KernelObjects : public kt2test::KernelTest {};

TEST_F(KernelObjects, UidsStartAt0x100AndAreNeverReused) {
    EXPECT_EQ(kt2rt::kernel::registerObject(std::make_unique<kt2rt::kernel::KObject>()), 0x100u);
    EXPECT_EQ(kt2rt::kernel::registerObject(std::make_unique<kt2rt::kernel::KObject>()), 0x101u);
    kt2rt::kernel::eraseObject(0x100);
    EXPECT_EQ(kt2rt::kernel::findObject(0x100), nullptr);
    // The next uid is 0x102 although 0x100 is free again, so a stale uid kept by a guest cannot
    // come to name a newer object.
    EXPECT_EQ(kt2rt::kernel::registerObject(std::make_unique<kt2rt::kernel::KObject>()), 0x102u);
    EXPECT_EQ(kt2rt::kernel::findObject(0x101)->uid, 0x101u);
    EXPECT_EQ(kt2rt::kernel::findObject(0x101)->type, static_cast<u32>(ObjectType::None));
    kt2rt::kernel::eraseObject(0x999); // absent: nothing happens
}

TEST_F(KernelObjects, LookupsGoByTypeCode) {
    // A plain KObject carrying the Sema code is enough here, since lookups compare the stored
    // code; findThread must refuse it.
    auto fake = std::make_unique<kt2rt::kernel::KObject>();
    fake->type = static_cast<u32>(ObjectType::Sema);
    u32 sema = kt2rt::kernel::registerObject(std::move(fake));
    u32 thread = kt2rt::kernel::createThread("t", kt2test::kBodyBase, 0x20, 0x1000, 0, 0);
    EXPECT_EQ(kt2rt::kernel::findThread(sema), nullptr);
    ASSERT_NE(kt2rt::kernel::findThread(thread), nullptr);
    EXPECT_EQ(kt2rt::kernel::findThread(thread)->name, "t");
    // Uid 0 stands for the current thread, and the test body runs outside any guest thread.
    EXPECT_EQ(kt2rt::kernel::findThread(0), nullptr) << "no current thread on the scheduler";
    // Creating a thread also allocates its stack, whose block is an object of its own, named by
    // stackBlock.
    EXPECT_NE(kt2rt::kernel::findObjectOfType<kt2rt::kernel::MemBlock>(
                  kt2rt::kernel::findThread(thread)->stackBlock, ObjectType::MemBlock),
              nullptr);
}

TEST_F(KernelObjects, AllocationsFollowTheirType) {
    // Type 0 takes the lowest fit, 1 the highest, 2 a given address, and 3 and 4 the lowest and
    // highest fit at a given alignment. The pool spans 0x08800000 to 0x0A000000, so the 0x40000
    // bytes of type 1 land at 0x0A000000 - 0x40000 = 0x09FC0000. Type 4 then needs a multiple of
    // 0x10000 below that block, which gives 0x09FB0000. A type 2 address is rounded down to 256,
    // so 0x08900080 becomes 0x08900000.
    struct Case {
        u32 size;
        s32 type;
        u32 addrOrAlign;
        u32 expected; // 0: fails
    };
    // Each row sees the blocks of the rows above it.
    // clang-format off
    const Case cases[] = {
        {1, 0, 0, 0x08800000},          // rounded to 256
        {300, 0, 0, 0x08800100},        // 512 bytes above the first
        {0x40000, 1, 0, 0x09FC0000},    // highest fit
        {0x100, 3, 0x10000, 0x08810000},
        {0x100, 3, 16, 0x08800300},     // alignment at least 256
        {0x100, 2, 0x08900080, 0x08900000},
        {0x100, 2, 0x08900000, 0},      // taken
        {0x100, 2, 0x087FFF00, 0},      // below the pool
        {0x100, 2, 0x09FFFF80, 0},      // inside the high block
        {0x100, 4, 0x10000, 0x09FB0000},
        {0, 0, 0, 0},
        {0x100, 5, 0, 0},
        {0xFFFFFFFF, 0, 0, 0},          // would wrap when rounded
        {0x1800000, 1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The marker shows that a failed allocation leaves the caller's address word untouched.
        u32 address = 0xDEAD;
        u32 uid = kt2rt::kernel::allocMemory(c.size, c.type, c.addrOrAlign, "blk", &address);
        if (c.expected == 0) {
            EXPECT_EQ(uid, 0u) << std::hex << c.size << " type " << c.type;
            EXPECT_EQ(address, 0xDEADu);
            continue;
        }
        ASSERT_NE(uid, 0u) << std::hex << c.size << " type " << c.type;
        EXPECT_EQ(address, c.expected) << std::hex << c.size << " type " << c.type;
        auto* block =
            kt2rt::kernel::findObjectOfType<kt2rt::kernel::MemBlock>(uid, ObjectType::MemBlock);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->address, c.expected);
        EXPECT_EQ(block->size % 256, 0u);
    }
}

TEST_F(KernelObjects, FitsStayInsideThePoolAndFreedRangesComeBack) {
    namespace k = kt2rt::kernel;
    // Ranges reserved outside the pool, as boot does for modules loaded elsewhere.
    u32 below = k::reserveMemory(0x08000000, 0x100, "below");
    // This lies past the pool's end at 0x0A000000. With a block on either side, a search that only
    // looked for gaps between blocks would offer memory outside the pool.
    u32 above = k::reserveMemory(0x0B000000, 0x100, "above");
    auto* reserved = k::findObjectOfType<k::MemBlock>(below, ObjectType::MemBlock);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reserved->address, 0x08000000u);
    EXPECT_EQ(reserved->size, 0x100u);
    EXPECT_EQ(reserved->name, "below");
    // 0x1800000 bytes is the whole pool, so both searches below must report 0, their value for no
    // fit.
    u32 all = k::allocMemory(0x1800000, 0, 0, "all", nullptr);
    ASSERT_NE(all, 0u);
    EXPECT_EQ(k::findLowFit(0x100, 256), 0u);
    EXPECT_EQ(k::findHighFit(0x100, 256), 0u);

    auto other = std::make_unique<k::KObject>();
    other->type = static_cast<u32>(ObjectType::Sema);
    u32 sema = k::registerObject(std::move(other));
    // The uid exists but has another type, so freeing must leave both the object and the full pool
    // as they were.
    k::freeMemory(sema); // not a block: ignored
    EXPECT_NE(k::findObject(sema), nullptr);
    EXPECT_EQ(k::findLowFit(0x100, 256), 0u);

    k::freeMemory(all);
    EXPECT_EQ(k::findObject(all), nullptr);
    EXPECT_EQ(k::findLowFit(0x100, 256), 0x08800000u);
    // The highest 256-byte fit ends exactly at the pool's end: 0x0A000000 - 0x100.
    EXPECT_EQ(k::findHighFit(0x100, 256), 0x09FFFF00u);
    u32 address = 0;
    // A highest fit of the whole pool has one possible place, its start, and the outside
    // reservations must not block it.
    EXPECT_NE(k::allocMemory(0x1800000, 1, 0, "again", &address), 0u);
    EXPECT_EQ(address, 0x08800000u);
    EXPECT_NE(k::findObject(above), nullptr);
}

TEST_F(KernelObjects, AFailedAllocationIsLogged) {
    testing::internal::CaptureStderr();
    // The request exceeds the 0x1800000-byte pool and must be logged, with its size in hex. The
    // zero-size request after it fails as well but must stay silent.
    EXPECT_EQ(kt2rt::kernel::allocMemory(0x2000000, 1, 0, "huge", nullptr), 0u);
    EXPECT_EQ(kt2rt::kernel::allocMemory(0, 1, 0, "empty", nullptr), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" W SYSMEM   allocation of 2000000 bytes (huge, type 1) failed\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("empty"), std::string::npos) << log;
}

} // namespace
