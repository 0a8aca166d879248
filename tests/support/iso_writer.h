// Writes ISO 9660 images for tests and demo discs: well-formed ones (sorted directories, path
// tables, volume descriptor set terminator; readable by the Debian ISO tools) and, through the
// record options and the layout's patch helpers, every kind of damage a reader must survive.
//
//   IsoWriter iso("KESTRADA3");
//   iso.addFile("PSP_GAME/PARAM.SFO", sfoBytes);   // parent folders are made as needed
//   IsoLayout layout = iso.build();
//   layout.setExtent("PSP_GAME/PARAM.SFO", 0xFFFFFFFF, 16);  // damage after the fact
//   layout.write(dir / "disc.iso");
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt3test {

constexpr std::uint32_t kIsoSectorSize = 2048;
constexpr std::uint32_t kIsoPvdOffset = 16 * kIsoSectorSize;

// How one directory record is written. By default it names its entry truthfully.
struct IsoRecordOptions {
    std::optional<std::string> identifier; // raw identifier bytes; default name + ";1" for files,
                                           // name for folders
    std::optional<std::uint32_t> lba;      // recorded extent instead of the real one
    std::optional<std::uint32_t> size;     // recorded data length instead of the real one
    std::uint32_t emptySectors = 0;        // folders: zero sectors appended to the extent
};

// A built image and where everything in it lies, keyed by the paths given to the writer ("" is
// the root folder, whose record is the one inside the primary volume descriptor).
struct IsoLayout {
    struct Placed {
        std::uint32_t lba = 0;
        std::uint32_t size = 0;
        std::size_t recordOffset = 0; // byte offset of the entry's directory record
    };
    std::vector<std::uint8_t> bytes;
    std::map<std::string, Placed> entries;

    const Placed& at(const std::string& path) const; // throws std::out_of_range
    // Rewrites the extent of an entry's record (both byte orders).
    void setExtent(const std::string& path, std::uint32_t lba, std::uint32_t size);
    void setRecordByte(const std::string& path, std::size_t field, std::uint8_t value);
    void truncate(std::uint64_t size) { bytes.resize(size); }
    void write(const std::filesystem::path& file) const; // throws std::runtime_error
};

class IsoWriter {
public:
    explicit IsoWriter(std::string volumeId = "KT3_TEST");

    // The volume identifier, padded to 32 bytes with `pad`.
    void setVolumeId(std::string volumeId, char pad = ' ');
    // Adding a path again replaces the earlier entry.
    void addFile(const std::string& path, std::vector<std::uint8_t> contents,
                 IsoRecordOptions options = {});
    void addFile(const std::string& path, std::string_view contents, IsoRecordOptions options = {});
    void addDirectory(const std::string& path, IsoRecordOptions options = {});
    // A folder record `path` whose extent is that of the folder `target` ("" = the root): trees
    // that loop back to an ancestor or share an extent.
    void addDirectoryLink(const std::string& path, const std::string& target);

    IsoLayout build() const;

private:
    struct Item {
        std::string path;
        bool isDir = false;
        std::vector<std::uint8_t> contents;
        IsoRecordOptions options;
        std::optional<std::string> linkTarget;
    };
    Item& item(const std::string& path, bool isDir);

    std::string volumeId_;
    std::vector<Item> items_;
};

// Little-endian stores for patching test images and files.
void putLe16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void putLe32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

} // namespace kt3test
