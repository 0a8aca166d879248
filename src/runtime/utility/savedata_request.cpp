/*
 * Holds the process's one host copy of the save-data block and the bounded access to its words and
 * texts. takeSavedataRequest fills the copy, after which the other functions read and change it
 * without touching guest memory. They share one limit, the smaller of the block's size and the
 * 1536 bytes of the array.
 */
#include "runtime/utility/savedata_request.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/savedata_helpers.h"

namespace kt2rt::utility {
namespace {

// Indexed by the mode number, so the order must follow SavedataMode: entry 11 is LIST.
constexpr const char* kModeNames[] = {
    "AUTOLOAD",   "AUTOSAVE",       "LOAD",     "SAVE",           "LISTLOAD", "LISTSAVE",
    "LISTDELETE", "LISTALLDELETE",  "SIZES",    "AUTODELETE",     "DELETE",   "LIST",
    "FILES",      "MAKEDATASECURE", "MAKEDATA", "READDATASECURE", "READDATA", "WRITEDATASECURE",
    "WRITEDATA",  "ERASESECURE",    "ERASE",    "DELETEDATA",     "GETSIZE",
};

// The block's size as far as the copy holds it.
u32 copySize(const SavedataRequest& r) { return std::min<u32>(r.size, savedata::kMaxBlockSize); }

} // namespace

const char* savedataModeName(u32 mode) {
    return mode < std::size(kModeNames) ? kModeNames[mode] : "?";
}

// The sum is taken in 64 bits so that a huge offset cannot wrap past the check. In a 1480-byte
// block the word at 1476 is readable, the one at 1480 reads as 0.
u32 SavedataRequest::word(u32 offset) const {
    if (u64{offset} + 4 > copySize(*this)) return 0;
    return bytes[offset] | (u32{bytes[offset + 1]} << 8) | (u32{bytes[offset + 2]} << 16) |
           (u32{bytes[offset + 3]} << 24);
}

void SavedataRequest::setWord(u32 offset, u32 value) {
    if (u64{offset} + 4 > copySize(*this)) return;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

SavedataRequest& savedataRequest() {
    static SavedataRequest request;
    return request;
}

void takeSavedataRequest(u32 address, u32 size) {
    SavedataRequest& r = savedataRequest();
    r.address = address;
    r.size = size;
    // Clearing first keeps a longer earlier block from showing through. If the range is not valid
    // the copy stays zero, and the mode reads as 0.
    r.bytes.fill(0);
    if (isValidGuestRange(address, copySize(r))) {
        std::memcpy(r.bytes.data(), guestPointer(address), copySize(r));
    }
    r.mode = r.word(savedata::kMode);
}

std::string readRequestString(u32 offset, size_t width) {
    const SavedataRequest& r = savedataRequest();
    std::string text;
    for (u64 at = offset; at < u64{offset} + width && at < copySize(r) && r.bytes[at] != 0; ++at) {
        text.push_back(static_cast<char>(r.bytes[at]));
    }
    return text;
}

std::string requestSaveName() {
    std::string name = readRequestString(savedata::kSaveName, savedata::kSaveNameWidth);
    return name == "<>" ? std::string() : name;
}

// Writes the whole field, so a shorter text also clears the tail of the old one, and a longer text
// is cut at width.
void writeRequestString(u32 offset, const std::string& text, size_t width) {
    SavedataRequest& r = savedataRequest();
    for (size_t i = 0; i < width && u64{offset} + i < copySize(r); ++i) {
        r.bytes[offset + i] = i < text.size() ? static_cast<u8>(text[i]) : 0;
    }
}

std::string requestFolderName(const std::string& saveName) {
    return readRequestString(savedata::kGameName, savedata::kGameNameWidth) + saveName;
}

} // namespace kt2rt::utility
