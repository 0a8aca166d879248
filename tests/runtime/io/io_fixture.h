#pragma once
// A fresh IO layer per test: a disc built by the test ISO writer and mounted as the runtime's
// disc, and a memory-stick folder in a temporary directory (beside a folder that stands for the
// rest of the host, which no guest path may reach).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/io/file_io.h"
#include "runtime/io/io_testing.h"
#include "support/iso_writer.h"
#include "support/temp_dir.h"

namespace kt2test {

inline constexpr u32 kBuffer = 0x09000000; // scratch area in main RAM
inline constexpr u32 kRamEnd = 0x0A000000;

// An error code as the calls return it (negative).
constexpr s64 ioError(u32 code) { return static_cast<s32>(code); }

// Bytes that differ at every offset, so a read from the wrong place shows.
inline std::string patternBytes(size_t size, u8 seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

class IoTest : public testing::Test {
protected:
    void SetUp() override {
        requireGuestMemory();
        kt2rt::io::resetIoForTesting();
        memstick_ = temp_ / "memstick";
        std::filesystem::create_directories(memstick_);
        kt2rt::runtimePaths().memstickDir = memstick_;
        mountDisc(defaultDisc());
    }
    void TearDown() override {
        kt2rt::io::resetIoForTesting();
        kt2rt::runtimePaths().memstickDir.clear();
    }

    static kt3test::IsoWriter defaultDisc() {
        kt3test::IsoWriter iso("KT3_IO");
        iso.addFile("PSP_GAME/PARAM.SFO", patternBytes(300, 1));
        iso.addFile("PSP_GAME/ICON0.PNG", patternBytes(5000, 2));
        iso.addFile("PSP_GAME/SYSDIR/EBOOT.BIN", patternBytes(4096, 3));
        iso.addFile("PSP_GAME/USRDIR/data/file.bin", patternBytes(100, 4));
        iso.addFile("PSP_GAME/INSDIR/DATA.BIN", patternBytes(777, 5));
        iso.addDirectory("PSP_GAME/INSDIR/SUB");
        iso.addFile("UMD_DATA.BIN", "ULJQ-40417|0001|G");
        return iso;
    }

    // Builds, writes and mounts the disc; layout_ tells where everything lies.
    void mountDisc(const kt3test::IsoWriter& iso) {
        layout_ = iso.build();
        mountLayout();
    }
    void mountLayout() {
        layout_.write(temp_ / "disc.iso");
        ASSERT_TRUE(kt2rt::io::mountDisc(temp_ / "disc.iso"));
    }

    // The image bytes at [offset, offset + size).
    std::string imageBytes(u64 offset, u64 size) const {
        return std::string(layout_.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           layout_.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    std::string discFile(const std::string& path) const {
        const auto& placed = layout_.at(path);
        return imageBytes(u64{placed.lba} * 2048, placed.size);
    }

    static std::string guestBytes(u32 address, size_t size) {
        return std::string(reinterpret_cast<const char*>(kt2rt::guestPointer(address)), size);
    }
    static void putGuestBytes(u32 address, const std::string& bytes) {
        std::memcpy(kt2rt::guestPointer(address), bytes.data(), bytes.size());
    }
    static void fillGuest(u32 address, size_t size, u8 value) {
        std::memset(kt2rt::guestPointer(address), value, size);
    }
    static u32 readWord(u32 address) {
        u32 v = 0;
        std::memcpy(&v, kt2rt::guestPointer(address), 4);
        return v;
    }
    static void writeWord(u32 address, u32 v) { std::memcpy(kt2rt::guestPointer(address), &v, 4); }
    static s64 readS64(u32 address) {
        s64 v = 0;
        std::memcpy(&v, kt2rt::guestPointer(address), 8);
        return v;
    }

    // Calls an IoFileMgrForUser row with a0, a1, ... (then t0, t1); returns the context.
    static PspContext callIo(u32 nid, std::initializer_list<u32> args) {
        const kt2rt::HleFunction* row = kt2rt::findHleFunction("IoFileMgrForUser", nid);
        EXPECT_NE(row, nullptr) << std::hex << nid;
        PspContext c{};
        u32 reg = 4;
        for (u32 a : args) c.r[reg++] = a;
        if (row) row->handler(&c);
        return c;
    }
    // v0 of the call, as the signed result the game sees.
    static s64 io(u32 nid, std::initializer_list<u32> args) {
        return static_cast<s32>(callIo(nid, args).r[2]);
    }
    // Guest text for a path argument; each slot holds one path of up to 4 KB.
    static u32 guestText(const std::string& text, int slot = 0) {
        const u32 address = kTextBase + static_cast<u32>(slot) * 0x1000;
        kt2rt::writeGuestString(address, text, 0x1000);
        return address;
    }

    static constexpr u32 kTextBase = 0x09100000;

    kt3test::TempDir temp_;
    std::filesystem::path memstick_;
    kt3test::IsoLayout layout_;
};

} // namespace kt2test
