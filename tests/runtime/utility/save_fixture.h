#pragma once
// A memory stick in a temporary folder and a save-data request block in guest RAM, built field by
// field by the test and taken into the runtime's host copy.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_request.h"
#include "support/temp_dir.h"
#include "utility_call.h"

namespace kt2test {

namespace sd = kt2rt::utility::savedata;
using Bytes = std::vector<u8>;

inline constexpr u32 kBlock = 0x08800000;     // the request block
inline constexpr u32 kGuestData = 0x08810000; // data and record buffers
inline constexpr u32 kRamEnd = 0x0A000000;

inline u8* guest(u32 address) { return kt2rt::guestPointer(address); }
inline u32 guestWord(u32 address) {
    u32 v;
    std::memcpy(&v, guest(address), 4);
    return v;
}
inline void setGuestWord(u32 address, u32 v) { std::memcpy(guest(address), &v, 4); }
inline std::string guestText(u32 address, size_t width) {
    const char* p = reinterpret_cast<const char*>(guest(address));
    return std::string(p, strnlen(p, width));
}
inline Bytes pattern(size_t size, u8 seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<u8>(i * 7 + seed);
    return b;
}
inline std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// More than the memory stick ever reports (it is capped at 1 GB): the tests do not depend on how
// full the host's disk is, unless they say so.
inline constexpr u64 kPlentyOfRoom = u64(4) << 30;

class SaveTest : public testing::Test {
protected:
    void SetUp() override {
        requireGuestMemory();
        kt2rt::utility::setHostFreeBytesForTesting(kPlentyOfRoom);
        kt2rt::runtimePaths().memstickDir = temp_ / "memstick";
        root_ = kt2rt::utility::saveDataRoot();
        std::filesystem::create_directories(root_);
        std::memset(guest(kBlock), 0, 0x20000);
        block(1536);
    }
    void TearDown() override {
        kt2rt::runtimePaths().memstickDir.clear();
        kt2rt::utility::setHostFreeBytesForTesting(std::nullopt);
        kt2rt::setLogWatchText("");
    }

public: // for the lambdas of case tables too
    // A fresh block of this size in guest memory (fields are then set with the helpers below).
    void block(u32 size) {
        std::memset(guest(kBlock), 0, sd::kMaxBlockSize);
        setGuestWord(kBlock + sd::kSize, size);
    }
    void field(u32 offset, u32 value) { setGuestWord(kBlock + offset, value); }
    void text(u32 offset, const std::string& value) {
        std::memcpy(guest(kBlock + offset), value.data(), value.size());
    }
    // A request for a save of this game, save and data file.
    void names(const std::string& game, const std::string& save, const std::string& file) {
        text(sd::kGameName, game);
        text(sd::kSaveName, save);
        text(sd::kFileName, file);
    }
    // The data buffer: bytes at address, the buffer's capacity and the size to save.
    void data(u32 address, const Bytes& bytes, u32 capacity, u32 size) {
        if (!bytes.empty()) std::memcpy(guest(address), bytes.data(), bytes.size());
        field(sd::kDataBuf, address);
        field(sd::kDataBufSize, capacity);
        field(sd::kDataSize, size);
    }
    // A file record (icon0, icon1, pic1, snd0) with its buffer.
    void record(u32 offset, u32 buf, u32 bufSize, u32 size) {
        field(offset + sd::kRecordBuf, buf);
        field(offset + sd::kRecordBufSize, bufSize);
        field(offset + sd::kRecordSize, size);
    }
    // Takes the guest block into the host copy, as the start of a request does.
    void take() { kt2rt::utility::takeSavedataRequest(kBlock, guestWord(kBlock)); }
    u32 copyWord(u32 offset) const { return kt2rt::utility::savedataRequest().word(offset); }

    std::filesystem::path folder(const std::string& name) const { return root_ / name; }
    kt2rt::utility::SfoTable sfoOf(const std::string& folderName) const {
        bool ok = false;
        kt2rt::utility::SfoTable t = kt2rt::utility::readSaveSfo(folder(folderName), &ok);
        EXPECT_TRUE(ok) << folderName;
        return t;
    }
    // Counts the log lines containing text from here on.
    void watchLog(const std::string& text) {
        kt2rt::setLogWatchText(text);
        watchBase_ = kt2rt::logWatchHits();
    }
    u32 logHits() const { return kt2rt::logWatchHits() - watchBase_; }
    void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
        std::filesystem::create_directories(path.parent_path());
        kt3test::writeFileBytes(path, asText(bytes));
    }
    Bytes readFile(const std::filesystem::path& path) const {
        const std::string s = kt3test::readFileBytes(path);
        return Bytes(s.begin(), s.end());
    }

protected:
    kt3test::TempDir temp_;
    u32 watchBase_ = 0;
    std::filesystem::path root_;
};

inline constexpr u32 kInitStart = 0x50c4cd57;
inline constexpr u32 kGetStatus = 0x8874dbe0;
inline constexpr u32 kUpdate = 0xd4b95ffb;
inline constexpr u32 kShutdownStart = 0x9790b33c;
inline constexpr u64 kT0 = 5000000;

// Calls a sceUtility row with a0 and answers v0.
inline u32 call(u32 nid, u32 a0 = 0) { return callUtility(nid, a0); }

// The save-data calls with the dialog clock on virtual time and the dialogs at rest.
class DialogTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        resetUtilityDialogs();
        at(kT0);
    }
    void TearDown() override {
        kt2rt::utility::setDialogClockForTesting(std::nullopt);
        resetUtilityDialogs();
        SaveTest::TearDown();
    }
    void at(u64 now) { kt2rt::utility::setDialogClockForTesting(now); }
};

} // namespace kt2test
