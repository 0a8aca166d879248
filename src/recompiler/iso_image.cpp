// ISO 9660 as read here (2048-byte sectors, multi-byte fields little-endian):
//
//   image            := sector[16] primary_descriptor ...
//   primary_descriptor := type:u8 (1) "CD001" ... volume_id:char[32] @40 ...
//                         root:directory_record @156
//   directory extent := sector*, each sector := directory_record* zero padding
//   directory_record := length:u8 ext_attr:u8 lba:u32le @2 lba_be:u32 size:u32le @10 size_be:u32
//                       date:u8[7] flags:u8 @25 (bit 1: directory) unit:u8 gap:u8 volume_seq:u32
//                       id_length:u8 @32 id:u8[id_length] @33 padding system_use
//
// A record length of 0 means the rest of the sector holds no records. The first two records of a
// directory (identifiers 0x00 and 0x01) stand for the directory itself and its parent.
//
// Every size and position on the disc is untrusted: offsets are computed in 64 bits and checked
// against the image before anything is allocated or read, and the walk visits each directory
// extent once, so looping or overlapping trees end.
#include "recompiler/iso_image.h"

#include <set>

namespace {

constexpr u64 kPvdOffset = 16 * IsoImage::kSectorSize;
constexpr int kMaxDepth = 16; // paths of up to 17 components are listed
constexpr size_t kRecordHeaderSize = 33;

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

} // namespace

struct IsoImage::WalkState {
    std::set<u32> visited; // directory extents already walked
    u64 budget = 0;        // directory bytes still allowed: at most the image's size
};

std::string toUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void IsoImage::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.is_open()) file_.close();
    file_.clear();
    entries_.clear();
    imageSize_ = 0;
}

bool IsoImage::open(const std::filesystem::path& path, std::string* error) {
    close();
    auto fail = [&](const char* text) {
        close();
        if (error) *error = text;
        return false;
    };
    // Only regular files: a folder or a device would "open" and then misbehave (a FIFO blocks).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return fail("Could not open file");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file_.open(path, std::ios::binary);
        if (file_.is_open()) {
            file_.seekg(0, std::ios::end);
            const std::streamoff end = file_.tellg();
            imageSize_ = end < 0 ? 0 : static_cast<u64>(end);
            if (end < 0) file_.close();
        }
    }
    if (!file_.is_open()) return fail("Could not open file");

    std::vector<u8> pvd(kSectorSize);
    if (!readAt(kPvdOffset, pvd.data(), pvd.size()) || pvd[0] != 1 ||
        std::string(pvd.begin() + 1, pvd.begin() + 6) != "CD001") {
        return fail("Not an ISO9660 image (missing primary volume descriptor)");
    }
    std::string volumeId(pvd.begin() + 40, pvd.begin() + 72);
    while (!volumeId.empty() && volumeId.back() == ' ') volumeId.pop_back();
    volumeId_ = volumeId;

    WalkState state;
    state.budget = imageSize_;
    walkDirectory(le32(&pvd[156 + 2]), le32(&pvd[156 + 10]), "", 0, state);
    return true;
}

void IsoImage::walkDirectory(u32 lba, u32 length, const std::string& parent, int depth,
                             WalkState& state) {
    if (depth > kMaxDepth) return;
    const u64 rounded = (u64(length) + kSectorSize - 1) / kSectorSize * kSectorSize;
    const u64 offset = u64(lba) * kSectorSize;
    if (rounded == 0 || offset > imageSize_ || rounded > imageSize_ - offset) return;
    if (rounded > state.budget || !state.visited.insert(lba).second) return;
    state.budget -= rounded;

    std::vector<u8> buffer(rounded);
    if (!readAt(offset, buffer.data(), buffer.size())) return;

    size_t p = 0;
    while (p < buffer.size()) {
        const size_t recordLength = buffer[p];
        if (recordLength == 0) {
            p = (p / kSectorSize + 1) * kSectorSize; // moves forward even at a sector start
            continue;
        }
        const u8* record = &buffer[p];
        if (recordLength > buffer.size() - p) break; // reaches past the directory
        p += recordLength;
        if (recordLength < kRecordHeaderSize) continue;
        const size_t idLength = record[32];
        if (kRecordHeaderSize + idLength > recordLength) continue;
        const char* id = reinterpret_cast<const char*>(record + kRecordHeaderSize);
        if (idLength == 1 && (id[0] == 0 || id[0] == 1)) continue;

        std::string name(id, idLength);
        if (const size_t semicolon = name.find(';'); semicolon != std::string::npos) {
            name.resize(semicolon);
        }
        if (name.empty()) continue; // an empty key would name the root or a folder
        const std::string key = toUpper(parent.empty() ? name : parent + "/" + name);
        IsoEntry entry{key, le32(record + 2), le32(record + 10), (record[25] & 0x02) != 0};
        entries_[key] = entry;
        if (entry.isDir) walkDirectory(entry.lba, entry.size, key, depth + 1, state);
    }
}

const IsoEntry* IsoImage::find(std::string path) const {
    path = toUpper(std::move(path));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) return nullptr;
    const auto it = entries_.find(path.substr(start));
    return it == entries_.end() ? nullptr : &it->second;
}

bool IsoImage::readAt(u64 offset, void* dest, u64 count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.is_open() || offset > imageSize_ || count > imageSize_ - offset) return false;
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    if (!file_) return false;
    file_.read(static_cast<char*>(dest), static_cast<std::streamsize>(count));
    return static_cast<u64>(file_.gcount()) == count;
}

bool IsoImage::readFile(std::string path, std::vector<u8>& out) const {
    const IsoEntry* entry = find(std::move(path));
    if (!entry || entry->isDir) return false;
    if (entry->size == 0) {
        out.clear(); // nothing to read, wherever its extent points
        return true;
    }
    // The extent is checked before the buffer is sized: the length is the disc's word.
    const u64 offset = u64(entry->lba) * kSectorSize;
    if (offset > imageSize_ || entry->size > imageSize_ - offset) return false;
    std::vector<u8> data(entry->size);
    if (!readAt(offset, data.data(), data.size())) return false;
    out = std::move(data);
    return true;
}
