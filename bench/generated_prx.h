// A generated PRX shaped like compiled code: functions of 16 to 400 words with loops and forward
// branches, calls (some through import stubs), switch tables, HI16/LO16 address pairs, function
// pointers and pointers to labels. Shared by the benchmarks that analyse and recompile it.
#pragma once

#include "support/mips_words.h"
#include "support/psp_elf_writer.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

using u32 = std::uint32_t;
using namespace mips;
using psp_elf::Relocation;

constexpr u32 kStubCount = 8;
constexpr uint8_t kCodeSegment = 0, kDataSegment = 1;
enum : uint8_t { kR32 = 2, kR26 = 4, kHi16 = 5, kLo16 = 6 };

// A PRX linked at 0: segment 0 holds the code, the import stubs and the module tables; segment 1
// the data (table entries and pointers). Every address in it is an offset into its segment.
class Generator {
public:
    explicit Generator(u32 instructions) : size_(instructions) {}

    std::vector<uint8_t> build() {
        words_.reserve(size_);
        while (words_.size() < size_) {
            const u32 left = size_ - u32(words_.size());
            u32 size = std::min(left, pick(16, 400));
            if (left - size < 16) size = left;
            emitFunction(size);
        }
        const u32 stubs = size_ * 4;
        for (u32 c : calls_) {
            // one call in twenty goes to an import
            const u32 target = pick(0, 19) == 0 ? stubs + 8 * pick(0, kStubCount - 1)
                                                : starts_[pick(0, u32(starts_.size()) - 1)] * 4;
            words_[c] = jal(target);
            relocations_.push_back({c * 4, kR26, kCodeSegment, kCodeSegment});
        }
        return write(stubs);
    }

    u32 functions() const { return u32(starts_.size()); }

private:
    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }
    u32 here() const { return u32(words_.size()); }
    void relocate(uint8_t type, u32 index, uint8_t base) {
        relocations_.push_back({index * 4, type, kCodeSegment, base});
    }
    // A relocated word in data holding a code offset.
    u32 pointer(u32 codeOffset) {
        const u32 at = u32(data_.size());
        psp_elf::put32(data_, at, codeOffset);
        relocations_.push_back({at, kR32, kDataSegment, kCodeSegment});
        return at;
    }
    // lui rt, %hi(offset); then the caller's word with %lo(offset), both relocated against base.
    void hiLo(u32 rt, u32 offset, u32 loWord, uint8_t base) {
        relocate(kHi16, here(), base);
        words_.push_back(lui(rt, (offset + 0x8000) >> 16));
        relocate(kLo16, here(), base);
        words_.push_back(loWord | (offset & 0xFFFF));
    }
    void emitSwitch(u32 start, u32 end) {
        const u32 cases = pick(4, 24);
        const u32 table = u32(data_.size());
        for (u32 i = 0; i < cases; ++i) pointer(pick(start, end - 1) * 4);
        words_.push_back(sltiu(1, 4, cases));
        words_.push_back(beq(1, 0, 5));
        words_.push_back(rType(0, 0, 4, 4, 2, 0)); // sll a0, a0, 2
        relocate(kHi16, here(), kDataSegment);
        words_.push_back(lui(1, (table + 0x8000) >> 16));
        words_.push_back(addu(1, 1, 4));
        relocate(kLo16, here(), kDataSegment);
        words_.push_back(lw(1, 1, table & 0xFFFF));
        words_.push_back(jr(1));
        words_.push_back(nop());
    }
    void emitFunction(u32 size) {
        const u32 start = here();
        const u32 end = start + size;
        starts_.push_back(start);
        words_.push_back(iType(9, 29, 29, u32(-32))); // addiu sp, sp, -32
        words_.push_back(iType(43, 29, 31, 28));      // sw ra, 28(sp)
        bool hasSwitch = pick(0, 7) == 0;
        while (here() + 3 < end) {
            const u32 r = pick(0, 99);
            if (hasSwitch && end - here() > 12) {
                emitSwitch(start, end);
                hasSwitch = false;
            } else if (r < 10) {
                words_.push_back(bne(4, 5, pick(start, end - 1) - here() - 1));
            } else if (r < 14) {
                calls_.push_back(here());
                words_.push_back(0);
            } else if (r < 16 && end - here() > 5) {
                hiLo(2, u32(data_.size()), iType(9, 2, 2, 0), kDataSegment); // an address of data
            } else if (r == 16 && end - here() > 5 && !starts_.empty()) {
                // a function pointer loaded into a register
                hiLo(5, starts_[pick(0, u32(starts_.size()) - 1)] * 4, iType(9, 5, 5, 0),
                     kCodeSegment);
            } else {
                words_.push_back(addu(2, 2, pick(3, 15)));
            }
            if (r == 99) pointer(pick(start, end - 1) * 4); // a pointer to a label
        }
        words_.push_back(iType(35, 29, 31, 28)); // lw ra, 28(sp)
        words_.push_back(jr(31));
        words_.push_back(iType(9, 29, 29, 32));
        if (pick(0, 3) == 0) pointer(start * 4); // a function pointer in data
    }

    std::vector<uint8_t> write(u32 stubs) {
        std::vector<uint8_t> code;
        code.reserve(size_ * 4 + 0x1000);
        for (u32 w : words_) psp_elf::put32(code, code.size(), w);
        for (u32 i = 0; i < kStubCount; ++i) {
            psp_elf::put32(code, code.size(), jr(31));
            psp_elf::put32(code, code.size(), nop());
        }
        const u32 tablesAt = u32(code.size());
        psp_elf::ModuleInfo info;
        info.name = "bench";
        std::vector<u32> nids;
        for (u32 i = 0; i < kStubCount; ++i) nids.push_back(0x10000000 + i);
        info.imports.push_back({"IoFileMgrForUser", 0x4001, 0x0009, stubs, nids, {}, 0});
        psp_elf::ExportLibrary own{"", 0, 0x8000, {{psp_elf::kNidModuleStart, 0}}, {}, 4};
        psp_elf::ExportLibrary lib{"BenchLib", 0x0101, 0x0001, {}, {}, 4};
        for (size_t i = 0; i < starts_.size(); i += 50)
            lib.functions.push_back({u32(i), starts_[i] * 4});
        info.exports = {own, lib};
        const psp_elf::ModuleTables tables = psp_elf::layoutModuleTables(info, tablesAt);
        code.insert(code.end(), tables.bytes.begin(), tables.bytes.end());
        for (u32 p : tables.pointers)
            relocations_.push_back({tablesAt + p, kR32, kCodeSegment, kCodeSegment});

        const u32 dataAt = (u32(code.size()) + 0xFFF) & ~0xFFFu;
        data_.resize(data_.size() + 16);
        psp_elf::Image image;
        image.entry = 0;
        image.programs.push_back({psp_elf::kPtLoad, 0, 0, 5, 0, code});
        image.programs.push_back({psp_elf::kPtLoad, dataAt, 0, 6, 0, data_});
        image.programs.push_back(
            {psp_elf::kPtPspRelocations, 0, 0, 0, 0, psp_elf::relocationBytes(relocations_)});
        // clang-format off
        image.sections = {
            {".text", psp_elf::kShtProgbits, psp_elf::kShfAlloc | psp_elf::kShfExec, 0, 0, 0, size_ * 4, {}},
            {".sceStub.text", psp_elf::kShtProgbits, psp_elf::kShfAlloc | psp_elf::kShfExec, stubs, 0, stubs,
             kStubCount * 8, {}},
            {".rodata.sceModuleInfo", psp_elf::kShtProgbits, psp_elf::kShfAlloc, tablesAt, 0, tablesAt, 52, {}},
            {".data", psp_elf::kShtProgbits, psp_elf::kShfAlloc, dataAt, 1, 0, u32(data_.size()), {}},
        };
        // clang-format on
        return psp_elf::write(image);
    }

    std::mt19937 rng_{20261215};
    u32 size_;
    std::vector<u32> words_;
    std::vector<u32> starts_; // word indexes of the function starts
    std::vector<u32> calls_;  // word indexes of JALs, filled once all starts are known
    std::vector<uint8_t> data_;
    std::vector<Relocation> relocations_;
};

} // namespace bench
