/*
 * Hands out, reserves and frees ranges of the guest's user pool and answers the game's
 * SysMemUserForUser calls from them. The map, ordered by start address, is what the searches and
 * the free-size counts consult, while a MemBlock object gives a range its uid and name.
 * allocMemory picks a search by type and records the result in both places; freeMemory finds the
 * object by uid and drops its map entry. Ranges from reserveMemory are entered unchecked, so they
 * may lie outside the pool, overlap or sit off the 256-byte grid.
 */
#include "runtime/kernel/memory_partition.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kBlockGranule = 256;

// Start address -> size of every allocated range.
std::map<u32, u32> blocks;

// Computed in u64 so that a size near 4 GiB does not wrap: 0xFFFFFFFF rounds to 0x100000000.
// Division instead of a mask admits alignments that are no power of two, but align must not be 0.
u64 alignUp(u64 value, u32 align) { return (value + align - 1) / align * align; }
u32 alignDown(u32 value, u32 align) { return value / align * align; }

// Type 2: the block must lie in the pool and touch no other block.
u32 fitAt(u32 wanted, u32 size) {
    // The size counts from the rounded address: a wanted 0x08800110 gives a block at 0x08800100.
    u32 address = alignDown(wanted, kBlockGranule);
    u64 end = u64{address} + size;
    if (address < kUserPoolStart || end > kUserPoolEnd) return 0;
    // above is the first block that starts past address, so the one before it starts at or below
    // address. The first must not start before end, the second must not reach past address.
    auto above = blocks.upper_bound(address);
    if (above != blocks.end() && above->first < end) return 0;
    if (above != blocks.begin()) {
        auto below = std::prev(above);
        if (u64{below->first} + below->second > address) return 0;
    }
    return address;
}

} // namespace

// First fit from below: tries the gap before each block, then the one after the last, at the next
// aligned address. With only 0x08800000 to 0x08800100 taken, 0x200 bytes at alignment 0x1000 get
// 0x08801000.
u32 findLowFit(u32 size, u32 align) {
    u64 cursor = kUserPoolStart;
    for (const auto& [start, length] : blocks) {
        u64 candidate = alignUp(cursor, align);
        // A block that starts past the pool (a reserved range) bounds nothing inside it.
        if (candidate + size > kUserPoolEnd) return 0;
        if (start >= candidate + size) return static_cast<u32>(candidate);
        // max, because a range nested in a longer one ends earlier and would pull the cursor back
        // into taken memory.
        cursor = std::max<u64>(cursor, u64{start} + length);
    }
    u64 candidate = alignUp(cursor, align);
    return candidate + size <= kUserPoolEnd ? static_cast<u32>(candidate) : 0;
}

// Walks the blocks downwards with top as the upper edge of the current gap. In an empty pool,
// 0x100 bytes at alignment 0x1000 give 0x09FFFF00, rounded down to 0x09FFF000.
u32 findHighFit(u32 size, u32 align) {
    u64 top = kUserPoolEnd;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        u64 start = it->first;
        u64 end = start + it->second;
        // The range reaches above top, so there is no gap between them and top - end would wrap.
        if (end > top) {
            top = std::min(top, start);
            continue;
        }
        // A block that ends below the pool (a reserved range) bounds nothing inside it.
        if (top - end >= size) {
            u64 candidate = (top - size) / align * align;
            // Rounding down can slide the candidate into the block below or under the pool; the
            // search then moves on to the next gap.
            if (candidate >= end && candidate >= kUserPoolStart) return static_cast<u32>(candidate);
        }
        top = start;
    }
    // Compared as a sum because top may have sunk below the pool, where top - size could wrap.
    if (top >= u64{kUserPoolStart} + size) {
        u64 candidate = (top - size) / align * align;
        if (candidate >= kUserPoolStart) return static_cast<u32>(candidate);
    }
    return 0;
}

u32 allocMemory(u32 size, s32 type, u32 addrOrAlign, const std::string& name, u32* outAddress) {
    if (size == 0) return 0;
    u64 rounded = alignUp(size, kBlockGranule);
    u32 align = kBlockGranule;
    if (type == static_cast<s32>(AllocType::LowAligned) ||
        type == static_cast<s32>(AllocType::HighAligned)) {
        // Raising an alignment of 0 to the granule also keeps the searches from dividing by 0.
        align = std::max(addrOrAlign, kBlockGranule);
    }
    // Sizes past the pool fit nowhere (and would not survive the u32 arithmetic below).
    bool fits = rounded <= kUserPoolEnd - kUserPoolStart;
    // The pool holds 0x01800000 bytes. A rounded size of 0x100000000 would turn into 0 as a u32,
    // so fits is decided on the u64 value.
    u32 length = static_cast<u32>(fits ? rounded : 0);
    u32 address = 0;
    switch (static_cast<AllocType>(type)) {
    case AllocType::Low:
    case AllocType::LowAligned:
        if (fits) address = findLowFit(length, align);
        break;
    case AllocType::High:
    case AllocType::HighAligned:
        if (fits) address = findHighFit(length, align);
        break;
    case AllocType::Address:
        if (fits) address = fitAt(addrOrAlign, length);
        break;
    default:
        return 0;
    }
    // 0 can stand for failure because it lies outside the pool.
    if (address == 0) {
        logMessage(kLogWarning, "SYSMEM", "allocation of %llx bytes (%s, type %d) failed",
                   static_cast<unsigned long long>(rounded), name.c_str(), type);
        return 0;
    }
    blocks[address] = length;
    auto block = std::make_unique<MemBlock>();
    block->name = name;
    block->address = address;
    block->size = length;
    if (outAddress) *outAddress = address;
    u32 uid = registerObject(std::move(block));
    logMessage(kLogDebug, "SYSMEM", "alloc '%s' %x bytes at %08x (uid %x)", name.c_str(), length,
               address, uid);
    return uid;
}

// The size is kept as given, not rounded. An entry already at this start address has its size
// replaced in the map.
u32 reserveMemory(u32 address, u32 size, const std::string& name) {
    blocks[address] = size;
    auto block = std::make_unique<MemBlock>();
    block->name = name;
    block->address = address;
    block->size = size;
    u32 uid = registerObject(std::move(block));
    logMessage(kLogDebug, "SYSMEM", "reserve '%s' %x bytes at %08x (uid %x)", name.c_str(), size,
               address, uid);
    return uid;
}

void freeMemory(u32 uid) {
    auto* block = findObjectOfType<MemBlock>(uid, ObjectType::MemBlock);
    if (!block) return;
    // Only the block's own entry: a range reserved over it at the same address is not ours.
    auto it = blocks.find(block->address);
    if (it != blocks.end() && it->second == block->size) blocks.erase(it);
    // Erased last: block points to this object, and its address and size are needed for the map
    // lookup.
    eraseObject(uid);
}

u32 maxFreeMemSize() {
    u64 cursor = kUserPoolStart;
    u64 largest = 0;
    // A gap counts from its first 256-byte boundary, where a block could start: a reserved range
    // may end and the next begin off that grid, and the size answered must be one that a low
    // allocation can take.
    auto gapTo = [&](u64 bound) {
        u64 from = alignUp(cursor, kBlockGranule);
        if (bound > from) largest = std::max(largest, bound - from);
    };
    for (const auto& [start, length] : blocks) {
        // Ranges reserved outside the pool bound nothing inside it.
        gapTo(std::min<u64>(start, kUserPoolEnd));
        cursor = std::max<u64>(cursor, u64{start} + length);
    }
    gapTo(kUserPoolEnd);
    // Rounding the largest gap once gives the same answer as rounding each. A gap from 0x08800010
    // to 0x08800350 counts from 0x08800100, is 0x250 long and answers 0x200.
    return alignDown(static_cast<u32>(largest), kBlockGranule);
}

u32 totalFreeMemSize() {
    u64 used = 0;
    for (const auto& [start, length] : blocks) {
        if (start >= kUserPoolStart && start < kUserPoolEnd) used += length;
    }
    constexpr u64 kPoolSize = kUserPoolEnd - kUserPoolStart;
    // Overlapping ranges count twice and one running past the pool's end counts whole, so used can
    // exceed the pool; the answer is then 0 instead of a wrapped value.
    return static_cast<u32>(used < kPoolSize ? kPoolSize - used : 0);
}

void resetBlockMap() { blocks.clear(); }

namespace {

// ---- SysMemUserForUser -------------------------------------------------------------------------

constexpr u32 kErrorIllegalPartition = 0x800200d6;
constexpr u32 kErrorIllegalAllocType = 0x800200d8;
constexpr u32 kErrorUnknownBlock = 0x800201b6;
constexpr size_t kPrintfLimit = 512;

MemBlock* findBlock(u32 uid) { return findObjectOfType<MemBlock>(uid, ObjectType::MemBlock); }

// Every partition the game may name is the one user pool.
bool isUserPartition(u32 partition) { return partition == 2 || partition == 5 || partition == 6; }

void allocResult(PspContext* c, u32 uid) { hleReturn(c, uid != 0 ? uid : kErrorNoMemory); }

void sceKernelAllocPartitionMemory(PspContext* c) {
    const std::optional<std::string> name = readObjectName(hleArg(c, 1));
    // The name is read first but judged last, so a wrong partition or type is reported ahead of an
    // unreadable name.
    if (!isUserPartition(hleArg(c, 0))) return hleReturn(c, kErrorIllegalPartition);
    u32 type = hleArg(c, 2);
    // Compared unsigned, so a negative type fails here too.
    if (type > static_cast<u32>(AllocType::HighAligned))
        return hleReturn(c, kErrorIllegalAllocType);
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    allocResult(c, allocMemory(hleArg(c, 3), static_cast<s32>(type), hleArg(c, 4), *name, nullptr));
}

void sceKernelFreePartitionMemory(PspContext* c) {
    if (!findBlock(hleArg(c, 0))) return hleReturn(c, kErrorUnknownBlock);
    freeMemory(hleArg(c, 0));
    hleReturn(c, 0);
}

void sceKernelGetBlockHeadAddr(PspContext* c) {
    MemBlock* block = findBlock(hleArg(c, 0));
    hleReturn(c, block ? block->address : 0);
}

void sceKernelMaxFreeMemSize(PspContext* c) { hleReturn(c, maxFreeMemSize()); }

void sceKernelTotalFreeMemSize(PspContext* c) { hleReturn(c, totalFreeMemSize()); }

void sceKernelAllocMemoryBlock(PspContext* c) {
    const std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    // Any value but 1 means Low; this row refuses no type.
    AllocType type = hleArg(c, 1) == 1 ? AllocType::High : AllocType::Low;
    allocResult(c, allocMemory(hleArg(c, 2), static_cast<s32>(type), 0, *name, nullptr));
}

void sceKernelGetMemoryBlockAddr(PspContext* c) {
    MemBlock* block = findBlock(hleArg(c, 0));
    u32 addrPtr = hleArg(c, 1);
    if (!block || block->address == 0) return hleReturn(c, kErrorUnknownBlock);
    if (!isOptionalGuestRange(addrPtr, 4)) return hleReturn(c, kErrorIllegalAddress);
    if (addrPtr != 0) storeGuestWord(addrPtr, block->address);
    hleReturn(c, 0);
}

// Answers 0 even for an unknown uid, unlike sceKernelFreePartitionMemory, which looks the block up
// first.
void sceKernelFreeMemoryBlock(PspContext* c) {
    freeMemory(hleArg(c, 0));
    hleReturn(c, 0);
}

void sceKernelPrintf(PspContext* c) {
    const std::optional<std::string> text = readGuestString(hleArg(c, 0), kPrintfLimit);
    if (!text) return hleReturn(c, kErrorIllegalAddress);
    // The guest text is an argument, not the format, so its percent signs are printed as they
    // stand.
    logMessage(kLogInfo, "PRINTF", "%s", text->c_str());
    hleReturn(c, 0);
}

const HleFunction kSysMemRows[] = {
    {0x237DBD4F, "sceKernelAllocPartitionMemory", sceKernelAllocPartitionMemory},
    {0xB6D61D02, "sceKernelFreePartitionMemory", sceKernelFreePartitionMemory},
    {0x9D9A5BA1, "sceKernelGetBlockHeadAddr", sceKernelGetBlockHeadAddr},
    {0xA291F107, "sceKernelMaxFreeMemSize", sceKernelMaxFreeMemSize},
    {0xF919F628, "sceKernelTotalFreeMemSize", sceKernelTotalFreeMemSize},
    {0xFE707FDF, "sceKernelAllocMemoryBlock", sceKernelAllocMemoryBlock},
    {0xDB83A952, "sceKernelGetMemoryBlockAddr", sceKernelGetMemoryBlockAddr},
    {0x50F61D8A, "sceKernelFreeMemoryBlock", sceKernelFreeMemoryBlock},
    {0x91DE343C, "sceKernelSetCompiledSdkVersion500_505", hleReturnZero},
    {0xF77D77CB, "sceKernelSetCompilerVersion", hleReturnZero},
    {0x13A5ABEF, "sceKernelPrintf", sceKernelPrintf},
};
HleModule sysMemModule{"SysMemUserForUser", kSysMemRows, std::size(kSysMemRows), nullptr};
HleRegistration sysMemRegistration{sysMemModule};

} // namespace

} // namespace kt2rt::kernel
