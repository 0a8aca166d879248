// The SysMemUserForUser rows over the user pool.

#include "runtime/kernel/memory_partition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "runtime/kernel/kernel_testing.h"
#include "row_call.h"
#include "runtime/kernel/thread.h"

namespace {

namespace k = kt2rt::kernel;

// Drives the user-memory rows by NID and checks where blocks land, what the free-size rows report
// and which errors come back. A test writes a name into guest memory, calls rows through the
// fixture's shared context and compares v0, guest words or the kernel object behind a uid. The
// expected values rest on a pool from 0x08800000 up to 0x0A000000, handed out in 256-byte units. A
// successful allocation answers with a uid, not an address, so a second row has to turn the uid
// into the block's address.
constexpr const char* kSysMem = "SysMemUserForUser";
constexpr u32 kAllocPartition = 0x237DBD4F;
constexpr u32 kFreePartition = 0xB6D61D02;
constexpr u32 kBlockHead = 0x9D9A5BA1;
constexpr u32 kMaxFree = 0xA291F107;
constexpr u32 kTotalFree = 0xF919F628;
constexpr u32 kAllocBlock = 0xFE707FDF;
constexpr u32 kBlockAddr = 0xDB83A952;
constexpr u32 kFreeBlock = 0x50F61D8A;
// This address and kOut lie inside the pool and are written without being reserved, so a block may
// cover them; the tests compare block addresses and write nothing through them.
constexpr u32 kName = 0x08A80000;
constexpr u32 kOut = 0x08A80100;

class SysMem : public kt2test::KernelTest {
protected:
    // Registers beyond the given arguments keep what the previous call left in c_. callRow presets
    // v0 to 0xDEADDEAD, so an expected 0 has to come from the handler.
    u32 row(u32 nid, std::initializer_list<u32> args = {}) {
        return kt2test::callRow(&c_, kSysMem, nid, args);
    }
    PspContext c_{};
};

TEST_F(SysMem, PartitionAllocationsAndTheFreeStatistics) {
    std::strcpy(reinterpret_cast<char*>(kt2rt::guestPointer(kName)), "block");
    EXPECT_EQ(row(kMaxFree), 0x1800000u);
    EXPECT_EQ(row(kTotalFree), 0x1800000u);
    struct Case {
        u32 partition;
        // As the table expects: 0 is the lowest fit, 1 the highest, 2 a fixed address rounded down
        // to 256 bytes, 3 and 4 the lowest and highest fit with addr as the alignment. For type 4,
        // 0x100 bytes below 0x09FC0000 would start at 0x09FBFF00, and the 0x10000 alignment moves
        // that down to 0x09FB0000.
        u32 type;
        // Rounded up to 256 bytes: 300 takes 0x200, so totalFree drops from 0x17FFF00 to
        // 0x17FFD00.
        u32 size;
        u32 addr;
        u32 result; // the block's address, or the error in v0
        // Falls behind totalFree once a gap is cut off: after the block at 0x08810000 the largest
        // gap runs from 0x08810100 to 0x09FC0000, which is 0x17AFF00 bytes.
        u32 maxFree;
        u32 totalFree;
    };
    // Each row sees the blocks of the rows above it.
    const Case cases[] = {
        {2, 0, 1, 0, 0x08800000, 0x17FFF00, 0x17FFF00},
        {5, 0, 300, 0, 0x08800100, 0x17FFD00, 0x17FFD00},
        {6, 1, 0x40000, 0, 0x09FC0000, 0x17BFD00, 0x17BFD00},
        {2, 3, 0x100, 0x10000, 0x08810000, 0x17AFF00, 0x17BFC00},
        {2, 2, 0x100, 0x08900080, 0x08900000, 0x16BFF00, 0x17BFB00},
        {2, 2, 0x100, 0x08900000, 0x80020190, 0x16BFF00, 0x17BFB00}, // taken
        {2, 2, 0x100, 0x087FFF00, 0x80020190, 0x16BFF00, 0x17BFB00}, // below the pool
        {2, 4, 0x100, 0x10000, 0x09FB0000, 0x16AFF00, 0x17BFA00},
        {1, 9, 0x100, 0, 0x800200d6, 0x16AFF00, 0x17BFA00}, // the partition is checked first
        {2, 5, 0x100, 0, 0x800200d8, 0x16AFF00, 0x17BFA00},
        {2, 0xFFFFFFFF, 0x100, 0, 0x800200d8, 0x16AFF00, 0x17BFA00},
        {2, 0, 0, 0, 0x80020190, 0x16AFF00, 0x17BFA00},
        {2, 1, 0x1800000, 0, 0x80020190, 0x16AFF00, 0x17BFA00}, // no room
    };
    testing::internal::CaptureStderr();
    u32 fifth = 0;
    for (const Case& c : cases) {
        u32 v0 = row(kAllocPartition, {c.partition, kName, c.type, c.size, c.addr});
        // Pool addresses stay below 0x0A000000, so the top bit is enough to tell an expected error
        // from an expected address.
        if (c.result >= 0x80000000) {
            EXPECT_EQ(v0, c.result) << std::hex << c.size << " type " << c.type;
        } else {
            EXPECT_EQ(row(kBlockHead, {v0}), c.result) << std::hex << c.size << " type " << c.type;
            EXPECT_EQ(k::findObject(v0)->name, "block");
            if (c.result == 0x08900000) fifth = v0;
        }
        // Checked after failures too: a refused request must leave both sizes as they were.
        EXPECT_EQ(row(kMaxFree), c.maxFree) << std::hex << c.size << " type " << c.type;
        EXPECT_EQ(row(kTotalFree), c.totalFree) << std::hex << c.size << " type " << c.type;
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" W SYSMEM   allocation of 1800000 bytes (block, type 1) failed\n"),
              std::string::npos)
        << log;

    // Freeing returns the range to the pool.
    EXPECT_EQ(row(kFreePartition, {fifth}), 0u);
    // The first call removed the uid, so a second free is an error, while the head row answers a
    // dead uid with plain 0.
    EXPECT_EQ(row(kFreePartition, {fifth}), 0x800201b6u);
    EXPECT_EQ(row(kBlockHead, {fifth}), 0u);
    EXPECT_EQ(row(kTotalFree), 0x17BFB00u);
    // The freed 0x100 bytes join the gaps on both sides: 0x08810100 to 0x09FB0000 is 0x179FF00.
    EXPECT_EQ(row(kMaxFree), 0x179FF00u);
    u32 again = row(kAllocPartition, {2, kName, 2, 0x100, 0x08900000});
    EXPECT_EQ(row(kBlockHead, {again}), 0x08900000u);
}

// The reported size must be usable as it stands, so a gap's start counts rounded up and its end
// rounded down to 256 bytes. The module at 0x08804000 ends at 0x08816345; the block starts at
// 0x08816400 and 0x17E9C00 bytes remain.
TEST_F(SysMem, TheLargestFreeSizeAtTheTopOfThePoolCanBeTakenLow) {
    // Ask for the largest free block, then take it: each layout has its largest gap at the top.
    struct Range {
        u32 address;
        u32 size;
    };
    struct Case {
        const char* layout;
        // May reach past the pool: the range at 0x09FFFF80 takes just the last 0x80 bytes, and
        // rounding turns that into a loss of 0x100.
        std::vector<Range> reserved;
        u32 maxFree;
        u32 address; // where the low allocation of maxFree lands
    };
    // clang-format off
    const Case cases[] = {
        {"empty pool", {}, 0x1800000, 0x08800000},
        {"one block at the bottom", {{0x08800000, 0x100}}, 0x17FFF00, 0x08800100},
        {"a module ending off the 256-byte grid",
         {{0x08800000, 0x100}, {0x08804000, 0x12345}}, 0x17E9C00, 0x08816400},
        {"a smaller gap below", {{0x08800000, 0x100}, {0x08900000, 0x100}}, 0x16FFF00, 0x08900100},
        {"a range above the pool", {{0x08800000, 0x1000}, {0x0A000000, 0x1000}}, 0x17FF000,
         0x08801000},
        {"a range straddling the top", {{0x08800000, 0x1000}, {0x09FFFF80, 0x1000}}, 0x17FEF00,
         0x08801000},
        // The gap begins and ends off the 256-byte grid: the block starts on it.
        {"a straddling range and a cursor off the grid",
         {{0x08800000, 0x1001}, {0x09FFFF80, 0x1000}}, 0x17FEE00, 0x08801100},
    };
    // clang-format on
    std::strcpy(reinterpret_cast<char*>(kt2rt::guestPointer(kName)), "largest");
    for (const Case& c : cases) {
        // Without a reset the reservations of the previous layout would still shrink the pool.
        k::resetKernelForTesting();
        for (const Range& r : c.reserved) k::reserveMemory(r.address, r.size, "fixed");
        u32 largest = row(kMaxFree);
        EXPECT_EQ(largest, c.maxFree) << c.layout;
        u32 uid = row(kAllocPartition, {2, kName, 0, largest, 0});
        ASSERT_LT(uid, 0x80000000u) << c.layout << std::hex << " v0 " << uid;
        EXPECT_EQ(row(kBlockHead, {uid}), c.address) << c.layout;
        // The same size once more finds no room.
        testing::internal::CaptureStderr();
        EXPECT_EQ(row(kAllocPartition, {2, kName, 0, largest, 0}), 0x80020190u) << c.layout;
        // The refused request logs a warning; it is expected here, so the text is dropped.
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(SysMem, MemoryBlocksAndOtherUids) {
    const char* longName = "a-name-of-forty-characters-for-the-limit";
    std::strcpy(reinterpret_cast<char*>(kt2rt::guestPointer(kName)), longName);
    u32 high = row(kAllocBlock, {kName, 1, 0x1000, 0});
    u32 low = row(kAllocBlock, {kName, 7, 0x100, 0}); // any type but 1 is the lowest fit
    // The 40 characters are cut to 32.
    EXPECT_EQ(k::findObject(high)->name, std::string(longName, 32));
    EXPECT_EQ(row(kBlockAddr, {high, kOut}), 0u);
    EXPECT_EQ(readWord(kOut), 0x09FFF000u);
    EXPECT_EQ(row(kBlockAddr, {low, kOut}), 0u);
    EXPECT_EQ(readWord(kOut), 0x08800000u);
    // A null output pointer is accepted; a non-null one outside guest memory is an error.
    EXPECT_EQ(row(kBlockAddr, {low, 0}), 0u);
    EXPECT_EQ(row(kBlockAddr, {low, 0x00000004}), 0x800200d3u) << "not guest memory";
    EXPECT_EQ(row(kAllocBlock, {kName, 0, 0, 0}), 0x80020190u);

    // Rows that free act on memory blocks only.
    u32 thread = k::createThread("t", kt2test::kBodyBase, 0x20, 0x1000, 0, 0);
    EXPECT_EQ(row(kBlockAddr, {thread, kOut}), 0x800201b6u);
    // Answers 0 although a thread is not a memory block; the next check proves the thread
    // survived. The partition row reports the same mismatch as an error.
    EXPECT_EQ(row(kFreeBlock, {thread}), 0u);
    EXPECT_NE(k::findThread(thread), nullptr);
    EXPECT_EQ(row(kFreePartition, {thread}), 0x800201b6u);
    EXPECT_EQ(row(kFreeBlock, {low}), 0u);
    EXPECT_EQ(k::findObject(low), nullptr);
    EXPECT_EQ(k::findLowFit(0x100, 256), 0x08800000u);
}

TEST_F(SysMem, FixedAnswersAndPrintf) {
    EXPECT_EQ(row(0x91DE343C), 0u);
    EXPECT_EQ(row(0xF77D77CB), 0u);
    std::strcpy(reinterpret_cast<char*>(kt2rt::guestPointer(kName)), "score %d\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(row(0x13A5ABEF, {kName, 5}), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    // The expected line still holds %d: the format text is logged as it stands, and the 5 in a1
    // does not appear in it.
    EXPECT_NE(log.find(" I PRINTF   score %d\n"), std::string::npos) << log;
}

} // namespace
