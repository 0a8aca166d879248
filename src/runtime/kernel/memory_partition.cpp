#include "runtime/kernel/memory_partition.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "runtime/core/log.h"
#include "runtime/kernel/kernel_internal.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kBlockGranule = 256;

// Start address -> size of every allocated range.
std::map<u32, u32> blocks;

u64 alignUp(u64 value, u32 align) { return (value + align - 1) / align * align; }
u32 alignDown(u32 value, u32 align) { return value / align * align; }

// Type 2: the block must lie in the pool and touch no other block.
u32 fitAt(u32 wanted, u32 size) {
    u32 address = alignDown(wanted, kBlockGranule);
    u64 end = u64{address} + size;
    if (address < kUserPoolStart || end > kUserPoolEnd) return 0;
    auto above = blocks.upper_bound(address);
    if (above != blocks.end() && above->first < end) return 0;
    if (above != blocks.begin()) {
        auto below = std::prev(above);
        if (u64{below->first} + below->second > address) return 0;
    }
    return address;
}

} // namespace

u32 findLowFit(u32 size, u32 align) {
    u64 cursor = kUserPoolStart;
    for (const auto& [start, length] : blocks) {
        u64 candidate = alignUp(cursor, align);
        // A block that starts past the pool (a reserved range) bounds nothing inside it.
        if (candidate + size > kUserPoolEnd) return 0;
        if (start >= candidate + size) return static_cast<u32>(candidate);
        cursor = std::max<u64>(cursor, u64{start} + length);
    }
    u64 candidate = alignUp(cursor, align);
    return candidate + size <= kUserPoolEnd ? static_cast<u32>(candidate) : 0;
}

u32 findHighFit(u32 size, u32 align) {
    u64 top = kUserPoolEnd;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        u64 start = it->first;
        u64 end = start + it->second;
        if (end > top) {
            top = std::min(top, start);
            continue;
        }
        // A block that ends below the pool (a reserved range) bounds nothing inside it.
        if (top - end >= size) {
            u64 candidate = (top - size) / align * align;
            if (candidate >= end && candidate >= kUserPoolStart) return static_cast<u32>(candidate);
        }
        top = start;
    }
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
        align = std::max(addrOrAlign, kBlockGranule);
    }
    // Sizes past the pool fit nowhere (and would not survive the u32 arithmetic below).
    bool fits = rounded <= kUserPoolEnd - kUserPoolStart;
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
    eraseObject(uid);
}

void resetBlockMap() { blocks.clear(); }

} // namespace kt2rt::kernel
