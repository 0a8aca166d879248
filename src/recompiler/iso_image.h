// Reader of a UMD dump stored as a plain ISO 9660 image: the primary volume descriptor's tree
// only (no Joliet, Rock Ridge, multi-extent files or compressed images).
//
// Thread contract: open() and destruction must not overlap any other call. After open() the
// tree is read-only, so find() takes no lock; readAt() and readFile() serialise on one mutex and
// may be called from several threads at once.
#pragma once

#include "recompiler/int_types.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct IsoEntry {
    std::string path; // upper-case key: "PSP_GAME/SYSDIR/EBOOT.BIN", no leading "/"
    u32 lba = 0;      // first 2048-byte block of the extent
    u32 size = 0;     // data length in bytes
    bool isDir = false;
};

class IsoImage {
public:
    static constexpr u64 kSectorSize = 2048;

    IsoImage() = default;
    ~IsoImage() = default;
    IsoImage(const IsoImage&) = delete;
    IsoImage& operator=(const IsoImage&) = delete;

    // Drops any previously open image first. Errors: "Could not open file",
    // "Not an ISO9660 image (missing primary volume descriptor)".
    bool open(const std::filesystem::path& path, std::string* error = nullptr);

    // Case-insensitive; backslashes count as "/", leading slashes are ignored. Nothing else is
    // resolved ("." / ".." components, doubled slashes, ";1" versions). Null when absent.
    const IsoEntry* find(std::string path) const;

    // True only when exactly `count` bytes were read.
    bool readAt(u64 offset, void* dest, u64 count) const;
    // The whole file; false for a missing entry, a directory, or an extent the image does not
    // hold (the vector is then left as it was).
    bool readFile(std::string path, std::vector<u8>& out) const;

    // Every entry by its upper-case path, in path order (a folder's entries follow it).
    const std::map<std::string, IsoEntry>& entries() const { return entries_; }

    u64 imageSize() const { return imageSize_; }
    const std::string& volumeId() const { return volumeId_; }

private:
    struct WalkState;
    void close();
    void walkDirectory(u32 lba, u32 length, const std::string& parent, int depth, WalkState& state);

    mutable std::mutex mutex_;
    mutable std::ifstream file_;
    std::map<std::string, IsoEntry> entries_;
    u64 imageSize_ = 0;
    std::string volumeId_;
};

// Every byte passed through ASCII upper-casing (only a-z change).
std::string toUpper(std::string text);
