// Image layout: sectors 0-15 system area (zero), 16 primary volume descriptor, 17 descriptor set
// terminator, then the L and M path tables, the folders in breadth-first order, and the files in
// the order they were added. Directory records never cross a sector; records are sorted by
// identifier as ISO 9660 asks (equal identifiers keep the order they were added in).
#include "iso_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kt3test {

namespace {

// Turns a list of paths with contents into a complete ISO 9660 image in memory. The add methods
// only collect items; build() then adds implied folders, orders the tree, sizes every extent,
// assigns sectors and only after that writes bytes, since records and path tables need the final
// sector numbers. The resulting IsoLayout remembers where each path's record lies, which lets its
// patch methods alter single records before write() saves the image.
constexpr std::uint8_t kRecordDate[7] = {124, 1, 1, 0, 0, 0, 0}; // 2024-01-01 00:00 UTC
// Sixteen digits; the descriptor's date fields have a 17th byte, the offset from GMT, which stays
// zero.
constexpr char kDescriptorDate[] = "2024010100000000";

// "a/b/c" gives "a/b" and "a" gives "", the root's path. The root is its own parent here, so loops
// over children must skip it.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void putBe16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

void putBe32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

void putBoth16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    putLe16(b, at, v);
    putBe16(b, at + 2, v);
}

// ISO 9660 stores such numbers twice, little-endian first: 18 becomes 12 00 00 00 00 00 00 12 in
// hex.
void putBoth32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    putLe32(b, at, v);
    putBe32(b, at + 4, v);
}

// Text longer than width is cut and shorter text is padded, so an empty text fills the field with
// pad.
void putText(std::vector<std::uint8_t>& b, size_t at, size_t width, std::string_view text,
             char pad = ' ') {
    for (size_t i = 0; i < width; ++i) b[at + i] = std::uint8_t(i < text.size() ? text[i] : pad);
}

// 33 fixed bytes plus the identifier, padded to an even length: 1 byte gives 34, 8 bytes give 42.
size_t recordLength(size_t idLength) { return 33 + idLength + (idLength % 2 == 0 ? 1 : 0); }

// Rounds up: 0 bytes need no sector, 2048 need one, 2049 need two.
std::uint32_t sectorsFor(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + kIsoSectorSize - 1) / kIsoSectorSize);
}

// Fields not stored here, and the pad byte after an identifier of even length, rely on the buffer
// being zero already.
void putRecord(std::vector<std::uint8_t>& b, size_t at, std::string_view id, std::uint32_t lba,
               std::uint32_t size, bool isDir) {
    b[at] = std::uint8_t(recordLength(id.size()));
    putBoth32(b, at + 2, lba);
    putBoth32(b, at + 10, size);
    std::memcpy(&b[at + 18], kRecordDate, sizeof kRecordDate);
    b[at + 25] = isDir ? 0x02 : 0x00;
    putBoth16(b, at + 28, 1); // volume sequence number
    b[at + 32] = std::uint8_t(id.size());
    std::memcpy(&b[at + 33], id.data(), id.size());
}

} // namespace

void putLe16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    // Checks the last byte first, so a store past the end throws before anything is changed.
    b.at(at + 1);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

void putLe32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    b.at(at + 3);
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

const IsoLayout::Placed& IsoLayout::at(const std::string& path) const {
    const auto it = entries.find(path);
    if (it == entries.end()) throw std::out_of_range("no entry " + path + " in the test image");
    return it->second;
}

// Only the record's bytes change. The entries map, the path tables and a folder's own "." record
// keep the real extent.
void IsoLayout::setExtent(const std::string& path, std::uint32_t lba, std::uint32_t size) {
    const size_t record = at(path).recordOffset;
    putBoth32(bytes, record + 2, lba);
    putBoth32(bytes, record + 10, size);
}

// The field is an offset from the start of the record, so 25 is the flags byte. Both an unknown
// path and an offset past the image throw.
void IsoLayout::setRecordByte(const std::string& path, size_t field, std::uint8_t value) {
    bytes.at(at(path).recordOffset + field) = value;
}

void IsoLayout::write(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the stream, so the test below also sees errors that appear only then.
    out.close();
    if (!out) throw std::runtime_error("could not write the test image " + file.string());
}

IsoWriter::IsoWriter(std::string volumeId) { setVolumeId(std::move(volumeId)); }

void IsoWriter::setVolumeId(std::string volumeId, char pad) {
    // Cuts a longer identifier to 32 bytes as well as padding a shorter one.
    volumeId.resize(32, pad);
    volumeId_ = std::move(volumeId);
}

// A replaced path moves to the end of the list, and so does its file data in the image. The
// returned reference holds only until items_ changes again.
IsoWriter::Item& IsoWriter::item(const std::string& path, bool isDir) {
    // The empty path is reserved for the root, which build() makes itself. Checking first leaves
    // the list untouched on a bad path.
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        throw std::invalid_argument("test image paths are relative and name an entry: " + path);
    }
    std::erase_if(items_, [&](const Item& i) { return i.path == path; });
    Item& added = items_.emplace_back();
    added.path = path;
    added.isDir = isDir;
    return added;
}

void IsoWriter::addFile(const std::string& path, std::vector<std::uint8_t> contents,
                        IsoRecordOptions options) {
    Item& file = item(path, false);
    file.contents = std::move(contents);
    file.options = std::move(options);
}

void IsoWriter::addFile(const std::string& path, std::string_view contents,
                        IsoRecordOptions options) {
    addFile(path, std::vector<std::uint8_t>(contents.begin(), contents.end()), std::move(options));
}

void IsoWriter::addDirectory(const std::string& path, IsoRecordOptions options) {
    item(path, true).options = std::move(options);
}

// The target is looked up only in build(), so it may be added after the link.
void IsoWriter::addDirectoryLink(const std::string& path, const std::string& target) {
    item(path, true).linkTarget = target;
}

IsoLayout IsoWriter::build() const {
    // Every item, plus the folders that are only implied by a path, plus the root (index 0).
    std::vector<Item> all(1);
    all[0].isDir = true;
    // A link has a record in its parent but no extent, children or path table row of its own.
    auto isFolder = [](const Item& i) { return i.isDir && !i.linkTarget; };
    auto folderIndex = [&](const std::string& path) -> std::optional<size_t> {
        for (size_t i = 0; i < all.size(); ++i) {
            if (isFolder(all[i]) && all[i].path == path) return i;
        }
        return std::nullopt;
    };
    for (const Item& i : items_) {
        for (std::string p = parentOf(i.path); !p.empty(); p = parentOf(p)) {
            bool known = folderIndex(p).has_value();
            // Looks through all added items, since a folder may be added explicitly after a file
            // inside it; without this it would appear twice. A lone "a/b/c" yields "a/b", "a" and
            // then the file.
            for (const Item& other : items_) known = known || (isFolder(other) && other.path == p);
            if (!known) {
                Item& implied = all.emplace_back();
                implied.path = p;
                implied.isDir = true;
            }
        }
        all.push_back(i);
    }
    auto identifier = [](const Item& i) {
        if (i.options.identifier) return *i.options.identifier;
        return i.isDir ? baseName(i.path) : baseName(i.path) + ";1";
    };

    // Folders breadth-first with sorted children: the order the path tables need.
    std::vector<size_t> folders{0};
    std::vector<std::vector<size_t>> children(all.size());
    // The list grows while it is walked, hence the index instead of iterators. Links are not
    // queued, so one that points to an ancestor cannot make this run forever.
    for (size_t f = 0; f < folders.size(); ++f) {
        const std::string& path = all[folders[f]].path;
        std::vector<size_t>& list = children[folders[f]];
        for (size_t i = 1; i < all.size(); ++i) {
            if (parentOf(all[i].path) == path) list.push_back(i);
        }
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            return identifier(all[a]) < identifier(all[b]);
        });
        for (size_t i : list) {
            if (isFolder(all[i])) folders.push_back(i);
        }
    }

    // Sizes: folder extents (records never cross a sector) and the path table.
    std::vector<std::uint32_t> sectors(all.size(), 0), lba(all.size(), 0);
    // Slots 0 and 1 are the folder itself and its parent; child k is in slot k + 2.
    std::vector<std::vector<size_t>> recordAt(all.size()); // offsets within the extent
    size_t pathTableSize = 0;
    for (size_t f : folders) {
        size_t pos = 0;
        auto place = [&](size_t length) {
            // A record that does not fit in the rest of the sector starts the next one: at 2030 a
            // length of 44 would reach 2074, so it moves to 2048.
            if (pos % kIsoSectorSize + length > kIsoSectorSize)
                pos = sectorsFor(pos) * kIsoSectorSize;
            recordAt[f].push_back(pos);
            pos += length;
        };
        place(recordLength(1));
        place(recordLength(1));
        for (size_t c : children[f]) place(recordLength(identifier(all[c]).size()));
        sectors[f] = sectorsFor(pos) + all[f].options.emptySectors;
        const size_t idLength = f == 0 ? 1 : identifier(all[f]).size();
        // Rows are 8 bytes plus the identifier, padded to even: 10 for the root, 16 for an
        // 8-letter name.
        pathTableSize += 8 + idLength + idLength % 2;
    }
    const std::uint32_t pathTableSectors = sectorsFor(pathTableSize);
    std::uint32_t next = 18;
    const std::uint32_t lTable = next;
    next += pathTableSectors;
    const std::uint32_t mTable = next;
    next += pathTableSectors;
    for (size_t f : folders) {
        lba[f] = next;
        next += sectors[f];
    }
    // Files follow in list order. An empty file gets a sector number but takes no space, so the
    // next file shares it.
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].isDir) continue;
        lba[i] = next;
        next += sectorsFor(all[i].contents.size());
    }
    // A folder's length counts whole sectors, including the appended empty ones; a file's is its
    // exact byte count.
    auto extentSize = [&](size_t i) {
        return all[i].isDir ? sectors[i] * kIsoSectorSize
                            : static_cast<std::uint32_t>(all[i].contents.size());
    };

    IsoLayout layout;
    std::vector<std::uint8_t>& b = layout.bytes;
    // The zero fill supplies the system area, reserved fields and all padding, none of which is
    // written later.
    b.assign(std::uint64_t(next) * kIsoSectorSize, 0);

    // Primary volume descriptor and terminator.
    const size_t pvd = kIsoPvdOffset;
    b[pvd] = 1;
    putText(b, pvd + 1, 5, "CD001");
    b[pvd + 6] = 1;
    putText(b, pvd + 8, 32, "PSP GAME");
    putText(b, pvd + 40, 32, volumeId_);
    putBoth32(b, pvd + 80, next);
    putBoth16(b, pvd + 120, 1);
    putBoth16(b, pvd + 124, 1);
    putBoth16(b, pvd + 128, kIsoSectorSize);
    putBoth32(b, pvd + 132, static_cast<std::uint32_t>(pathTableSize));
    putLe32(b, pvd + 140, lTable);
    putBe32(b, pvd + 148, mTable);
    // The length is given explicitly because a plain "\0" would make an empty view. The 34-byte
    // record ends at 190, where the next text field begins.
    putRecord(b, pvd + 156, std::string_view("\0", 1), lba[0], extentSize(0), true);
    for (size_t field : {190, 318, 446, 574}) putText(b, pvd + field, 128, "");
    for (size_t field : {702, 739, 776}) putText(b, pvd + field, 37, "");
    for (size_t field : {813, 830, 847, 864}) putText(b, pvd + field, 16, kDescriptorDate);
    b[pvd + 881] = 1;
    const size_t terminator = 17 * kIsoSectorSize;
    b[terminator] = 255;
    putText(b, terminator + 1, 5, "CD001");
    b[terminator + 6] = 1;
    // Patching the root by its path therefore changes this record, not the "." record in its
    // extent.
    layout.entries[""] = {lba[0], extentSize(0), pvd + 156};

    // Path tables: one row per folder, numbered from 1 in breadth-first order.
    size_t lPos = std::uint64_t(lTable) * kIsoSectorSize,
           mPos = std::uint64_t(mTable) * kIsoSectorSize;
    for (size_t n = 0; n < folders.size(); ++n) {
        const size_t f = folders[n];
        const std::string id = f == 0 ? std::string(1, '\0') : identifier(all[f]);
        std::uint16_t parentNumber = 1;
        // Breadth-first order puts a parent before its children, so searching the earlier rows is
        // enough. The root keeps 1, naming itself.
        for (size_t m = 0; m < n; ++m) {
            if (f != 0 && all[folders[m]].path == parentOf(all[f].path))
                parentNumber = std::uint16_t(m + 1);
        }
        // Both tables get the same rows and differ only in the byte order of the numbers.
        for (size_t* pos : {&lPos, &mPos}) {
            b[*pos] = std::uint8_t(id.size());
            if (pos == &lPos) {
                putLe32(b, *pos + 2, lba[f]);
                putLe16(b, *pos + 6, parentNumber);
            } else {
                putBe32(b, *pos + 2, lba[f]);
                putBe16(b, *pos + 6, parentNumber);
            }
            std::memcpy(&b[*pos + 8], id.data(), id.size());
            *pos += 8 + id.size() + id.size() % 2;
        }
    }

    // Folder extents.
    for (size_t f : folders) {
        const size_t base = std::uint64_t(lba[f]) * kIsoSectorSize;
        const size_t parent = f == 0 ? 0 : *folderIndex(parentOf(all[f].path));
        putRecord(b, base + recordAt[f][0], std::string_view("\0", 1), lba[f], extentSize(f), true);
        putRecord(b, base + recordAt[f][1], "\1", lba[parent], extentSize(parent), true);
        for (size_t k = 0; k < children[f].size(); ++k) {
            const Item& child = all[children[f][k]];
            size_t real = children[f][k];
            // The record keeps the link's own name but takes the target's extent. A link to
            // another link is refused, because folderIndex finds only real folders.
            if (child.linkTarget) {
                const auto target = folderIndex(*child.linkTarget);
                if (!target) throw std::invalid_argument("no folder " + *child.linkTarget);
                real = *target;
            }
            const size_t at = base + recordAt[f][k + 2];
            // Overrides reach only the written record; the data stays at its real place, which is
            // what entries reports.
            putRecord(b, at, identifier(child), child.options.lba.value_or(lba[real]),
                      child.options.size.value_or(extentSize(real)), child.isDir);
            layout.entries[child.path] = {lba[real], extentSize(real), at};
        }
    }

    // File data.
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].isDir || all[i].contents.empty()) continue;
        std::copy(all[i].contents.begin(), all[i].contents.end(),
                  b.begin() + std::ptrdiff_t(std::uint64_t(lba[i]) * kIsoSectorSize));
    }
    return layout;
}

} // namespace kt3test
