/*
 * Checks the ISO image reader from three sides: discs built in memory by the test writer, the same
 * discs damaged on purpose, and images exchanged with the Debian ISO tools. A typical test fills
 * an IsoWriter, builds it into an IsoLayout whose bytes may still be changed, writes that to a
 * temporary folder, opens it, then looks up entries or reads files. Extra records have to be added
 * before the build, while damage is done to the finished layout, since it needs the sector numbers
 * and record offsets that the build settles.
 */
#include "recompiler/iso_image.h"

#include "support/iso_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace kt3test;

// The i >> 8 term is there because i * 7 alone repeats every 256 bytes, so data read from a wrong
// sector would still match. With seed 1, byte 0 is 1 and byte 256 is 1 + 0 + 1 = 2. The seed tells
// files of one disc apart.
std::vector<std::uint8_t> pattern(size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

// "F7": appended rather than prefixed, which GCC 12 misreads as an overlapping copy.
std::string numbered(const std::string& prefix, int n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

IsoRecordOptions withEmptySectors(std::uint32_t count) {
    IsoRecordOptions options;
    options.emptySectors = count;
    return options;
}

IsoRecordOptions withIdentifier(std::string identifier) {
    IsoRecordOptions options;
    options.identifier = std::move(identifier);
    return options;
}

// A small disc with the shapes lookups care about.
IsoWriter sampleDisc() {
    IsoWriter iso("KT3_TEST");
    iso.addFile("PSP_GAME/PARAM.SFO", "sfo");
    iso.addFile("PSP_GAME/SYSDIR/EBOOT.BIN", pattern(5000, 1));
    iso.addFile("PSP_GAME/USRDIR/DATA.BIN", "data");
    // The final dot belongs to the name: the lookup test finds "README." but not "README".
    iso.addFile("README.", "readme");
    // Stored in lower case to show that the reader lists names in upper case, here as LOWER.TXT.
    iso.addFile("lower.txt", "lower");
    iso.addFile("EMPTY.TXT", "");
    return iso;
}

// Writes a layout to disk and opens it. The constructor asserts nothing and only keeps the result
// and the error text, because some tests expect the open to fail. The folder is declared before
// the image, so it is created first and destroyed last.
struct OpenedImage {
    TempDir dir;
    IsoImage image;
    std::string error;
    bool opened = false;

    explicit OpenedImage(const IsoLayout& layout) {
        layout.write(dir / "disc.iso");
        opened = image.open(dir / "disc.iso", &error);
    }
};

// Gives a failed read a marker text of its own, so that it cannot be mistaken for an empty file,
// which yields "".
std::string contents(const IsoImage& image, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!image.readFile(path, bytes)) return "<unreadable>";
    return std::string(bytes.begin(), bytes.end());
}

TEST(IsoImage, LooksUpPathsTheWayTheGameWritesThem) {
    OpenedImage disc(sampleDisc().build());
    ASSERT_TRUE(disc.opened) << disc.error;
    // Case and the kind of slash do not matter, and leading slashes are dropped however many there
    // are. Beyond that the path is taken literally: a doubled or trailing slash, "." and "..", or
    // a version suffix such as ";1" finds nothing, and the root itself has no entry.
    const struct {
        const char* path;
        const char* key; // null: not found
        bool isDir;
    } cases[] = {
        {"PSP_GAME/SYSDIR/EBOOT.BIN", "PSP_GAME/SYSDIR/EBOOT.BIN", false},
        {"psp_game\\sysdir\\eboot.bin", "PSP_GAME/SYSDIR/EBOOT.BIN", false},
        {"//PSP_GAME/SYSDIR/EBOOT.BIN", "PSP_GAME/SYSDIR/EBOOT.BIN", false},
        {"\\Psp_Game/SysDir\\Eboot.Bin", "PSP_GAME/SYSDIR/EBOOT.BIN", false},
        {"PSP_GAME/SYSDIR/EBOOT.BIN;1", nullptr, false},
        {"README.", "README.", false},
        {"README", nullptr, false},
        {"LOWER.TXT", "LOWER.TXT", false},
        {"PSP_GAME", "PSP_GAME", true},
        {"psp_game/sysdir", "PSP_GAME/SYSDIR", true},
        {"PSP_GAME/", nullptr, false},
        {"PSP_GAME//SYSDIR/EBOOT.BIN", nullptr, false},
        {"PSP_GAME/./SYSDIR/EBOOT.BIN", nullptr, false},
        {"PSP_GAME/USRDIR/../SYSDIR/EBOOT.BIN", nullptr, false},
        {"", nullptr, false},
        {"/", nullptr, false},
        {"//", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const IsoEntry* entry = disc.image.find(c.path);
        if (!c.key) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        // The entry holds the normalised upper-case path, not the spelling that was asked for.
        EXPECT_EQ(entry->path, c.key);
        EXPECT_EQ(entry->isDir, c.isDir);
    }
    EXPECT_EQ(disc.image.find("PSP_GAME/SYSDIR/EBOOT.BIN")->size, 5000u);
    EXPECT_EQ(disc.image.volumeId(), "KT3_TEST");
    // Builds the disc a second time just for its size, which relies on the writer giving the same
    // layout for the same calls.
    EXPECT_EQ(disc.image.imageSize(), sampleDisc().build().bytes.size());
}

TEST(IsoImage, ReadsWholeFiles) {
    IsoWriter iso = sampleDisc();
    // Three full sectors and 5 bytes of a fourth, so a read that rounds to whole sectors in either
    // direction gives a wrong size.
    iso.addFile("BIG.BIN", pattern(3 * kIsoSectorSize + 5, 9));
    OpenedImage disc(iso.build());
    ASSERT_TRUE(disc.opened) << disc.error;

    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(disc.image.readFile("psp_game/sysdir/eboot.bin", bytes));
    EXPECT_EQ(bytes, pattern(5000, 1));
    ASSERT_TRUE(disc.image.readFile("BIG.BIN", bytes));
    EXPECT_EQ(bytes, pattern(3 * kIsoSectorSize + 5, 9));
    EXPECT_EQ(contents(disc.image, "PSP_GAME/PARAM.SFO"), "sfo");

    // The old bytes show that reading an empty file succeeds and clears the buffer, rather than
    // leaving it as it was.
    bytes.assign(3, 0xAA);
    EXPECT_TRUE(disc.image.readFile("EMPTY.TXT", bytes));
    EXPECT_TRUE(bytes.empty());

    // A failed read, of a folder or of a missing name, must leave the caller's buffer as it was.
    bytes.assign(3, 0xAA);
    EXPECT_FALSE(disc.image.readFile("PSP_GAME", bytes));
    EXPECT_FALSE(disc.image.readFile("NOPE.BIN", bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(3, 0xAA));
}

TEST(IsoImage, ReadAtStaysInsideTheImage) {
    const IsoLayout layout = sampleDisc().build();
    OpenedImage disc(layout);
    ASSERT_TRUE(disc.opened) << disc.error;
    const std::uint64_t size = layout.bytes.size();
    std::vector<std::uint8_t> buffer(16);
    // The last 16 bytes are readable, and so are zero bytes exactly at the end. Starting one byte
    // later fails in both cases, even when nothing would be copied.
    EXPECT_TRUE(disc.image.readAt(size - 16, buffer.data(), 16));
    EXPECT_TRUE(disc.image.readAt(size, buffer.data(), 0));
    EXPECT_FALSE(disc.image.readAt(size - 15, buffer.data(), 16));
    EXPECT_FALSE(disc.image.readAt(size + 1, buffer.data(), 0));
    // Offset plus length wraps in 64 bits here: 2^64 - 1 + 16 gives 15, which a plain "offset +
    // length <= size" check would accept. The next call wraps the same way through its length, and
    // the buffer has room for only 16 bytes.
    EXPECT_FALSE(disc.image.readAt(~std::uint64_t(0), buffer.data(), 16));
    EXPECT_FALSE(disc.image.readAt(16, buffer.data(), ~std::uint64_t(0)));
    // A failed read does not spoil the next one.
    ASSERT_TRUE(disc.image.readAt(kIsoPvdOffset, buffer.data(), 6));
    // Byte 0 of the descriptor is its type; the identifier follows in bytes 1 to 5.
    EXPECT_EQ(std::string(buffer.begin() + 1, buffer.begin() + 6), "CD001");

    IsoImage closed;
    // Without an open image even a read of zero bytes at offset 0 fails, unlike the same read at
    // the end of an open one.
    EXPECT_FALSE(closed.readAt(0, buffer.data(), 0));
    EXPECT_EQ(closed.imageSize(), 0u);
    EXPECT_EQ(closed.find("PSP_GAME"), nullptr);
}

TEST(IsoImage, VolumeIdLosesTrailingBlanksOnly) {
    // The volume id field is 32 bytes wide and filled up with the pad character. Blanks at the end
    // go, a blank inside stays, and NUL padding is kept: 9 characters of KESTRADA3 plus 23 NULs
    // make the full 32.
    const struct {
        std::string id;
        char pad;
        std::string expected;
    } cases[] = {
        {"KESTRADA3", ' ', "KESTRADA3"},
        {"UMD DATA", ' ', "UMD DATA"},
        {"KESTRADA3", '\0', std::string("KESTRADA3") + std::string(23, '\0')},
        {"", ' ', ""},
    };
    for (const auto& c : cases) {
        IsoWriter iso;
        iso.setVolumeId(c.id, c.pad);
        iso.addFile("A.BIN", "a");
        OpenedImage disc(iso.build());
        ASSERT_TRUE(disc.opened) << disc.error;
        EXPECT_EQ(disc.image.volumeId(), c.expected);
    }
}

TEST(IsoImage, LaterRecordOfTheSameNameWins) {
    IsoWriter iso;
    // Sorted records: "DUP.BIN;1" comes before "dup.bin;1", so the lower-case one is walked last.
    iso.addFile("DUP.BIN", "first");
    iso.addFile("dup.bin", "second");
    OpenedImage disc(iso.build());
    ASSERT_TRUE(disc.opened) << disc.error;
    EXPECT_EQ(contents(disc.image, "DUP.BIN"), "second");
}

TEST(IsoImage, ListsPathsOfUpToSeventeenComponents) {
    std::string deepest;
    // Gives "D0/D1/.../D16/", 17 folders. Cutting the last 4 characters removes "D16/" and leaves
    // 16 folders, so DEEP.BIN is component 17, while cutting 1 character removes just the slash
    // and names the 17th folder.
    for (int i = 0; i < 17; ++i) deepest += numbered("D", i) + "/";
    IsoWriter iso;
    iso.addFile(deepest + "TOO_DEEP.BIN", "x");                           // 18 components
    iso.addFile(deepest.substr(0, deepest.size() - 4) + "DEEP.BIN", "y"); // 17 components
    OpenedImage disc(iso.build());
    ASSERT_TRUE(disc.opened) << disc.error;
    EXPECT_NE(disc.image.find(deepest.substr(0, deepest.size() - 1)), nullptr); // 17: the folder
    EXPECT_EQ(contents(disc.image, deepest.substr(0, deepest.size() - 4) + "DEEP.BIN"), "y");
    EXPECT_EQ(disc.image.find(deepest + "TOO_DEEP.BIN"), nullptr);
}

TEST(IsoImage, RefusesWhatIsNoIsoImage) {
    const std::string notIso = "Not an ISO9660 image (missing primary volume descriptor)";
    // Each damage hits one condition. The first cut leaves the 2048-byte descriptor a single byte
    // short, and the wrong identifier reads "CD002" because offset 5 is its last character. All of
    // them must give the same error text.
    const struct {
        const char* name;
        std::function<void(IsoLayout&)> damage;
    } cases[] = {
        {"cut inside the descriptor", [](IsoLayout& l) { l.truncate(kIsoPvdOffset + 2047); }},
        {"cut before the descriptor", [](IsoLayout& l) { l.truncate(kIsoPvdOffset); }},
        {"empty file", [](IsoLayout& l) { l.truncate(0); }},
        {"descriptor of type 2", [](IsoLayout& l) { l.bytes[kIsoPvdOffset] = 2; }},
        {"wrong identifier", [](IsoLayout& l) { l.bytes[kIsoPvdOffset + 5] = '2'; }},
        {"compressed image",
         [](IsoLayout& l) {
             // 64 KiB reaches past the descriptor's sector, so this image is refused for its
             // content and not for its length.
             l.bytes.assign(64 * 1024, 0);
             std::copy_n("CISO", 4, l.bytes.begin());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsoLayout layout = sampleDisc().build();
        c.damage(layout);
        OpenedImage disc(layout);
        EXPECT_FALSE(disc.opened);
        EXPECT_EQ(disc.error, notIso);
        EXPECT_EQ(disc.image.find("PSP_GAME"), nullptr);
    }

    TempDir dir;
    IsoImage image;
    std::string error;
    EXPECT_FALSE(image.open(dir / "missing.iso", &error));
    EXPECT_EQ(error, "Could not open file");
    EXPECT_FALSE(image.open(dir.path(), &error)); // a folder is no image
    EXPECT_EQ(error, "Could not open file");
    // The error pointer is optional, also when the open fails.
    EXPECT_FALSE(image.open("", nullptr));
}

TEST(IsoImage, ReopeningDropsTheOldTree) {
    TempDir dir;
    sampleDisc().build().write(dir / "good.iso");
    IsoLayout bad = sampleDisc().build();
    // Clears the descriptor's type byte, which is enough to make the open fail.
    bad.bytes[kIsoPvdOffset] = 0;
    bad.write(dir / "bad.iso");
    IsoWriter other("OTHER");
    other.addFile("OTHER.BIN", "o");
    other.build().write(dir / "other.iso");

    IsoImage image;
    ASSERT_TRUE(image.open(dir / "good.iso"));
    ASSERT_TRUE(image.open(dir / "other.iso"));
    EXPECT_EQ(image.find("PSP_GAME"), nullptr);
    EXPECT_EQ(contents(image, "OTHER.BIN"), "o");
    // A failed open drops the previous tree as well, so the entries of other.iso are gone
    // afterwards.
    EXPECT_FALSE(image.open(dir / "bad.iso"));
    EXPECT_EQ(image.find("OTHER.BIN"), nullptr);
    EXPECT_EQ(image.volumeId(), "OTHER"); // replaced only by a successful open
}

// Damaged and hostile images: open() never crashes or hangs, builds what it can, and reads
// nothing the image does not hold.
TEST(IsoImage, SurvivesHostileImages) {
    const std::vector<std::uint8_t> untouched(4, 0xAA);
    // Expects the read to fail without touching the buffer, which starts as four 0xAA bytes.
    auto unreadable = [&](const IsoImage& image, const std::string& path) {
        std::vector<std::uint8_t> bytes = untouched;
        EXPECT_FALSE(image.readFile(path, bytes)) << path;
        EXPECT_EQ(bytes, untouched) << path;
    };
    // A case may add records to the writer (extra), change the built image (damage), or do both; a
    // null function skips that step. Every one of these images must still open, and check then
    // looks at what was listed.
    const struct {
        const char* name;
        std::function<void(IsoWriter&)> extra;
        std::function<void(IsoLayout&)> damage;
        std::function<void(const IsoImage&)> check;
    } cases[] = {
        {"file cut short by the end of the image", nullptr,
         [](IsoLayout& l) {
             // Keeps the first 50 of the file's 100 bytes. The entry stays listed, because its
             // record is intact, but there is no partial read.
             l.truncate(std::uint64_t(l.at("ZLAST.BIN").lba) * kIsoSectorSize + 50);
         },
         [&](const IsoImage& image) {
             ASSERT_NE(image.find("ZLAST.BIN"), nullptr);
             unreadable(image, "ZLAST.BIN");
             EXPECT_EQ(contents(image, "PSP_GAME/PARAM.SFO"), "sfo");
         }},
        {"file of 4 GiB", nullptr,
         [](IsoLayout& l) {
             l.setExtent("PSP_GAME/SYSDIR/EBOOT.BIN", l.at("PSP_GAME/SYSDIR/EBOOT.BIN").lba,
                         0xFFFFFFFF);
         },
         [&](const IsoImage& image) { unreadable(image, "PSP_GAME/SYSDIR/EBOOT.BIN"); }},
        {"file offset wrapping 32 bits onto the root folder", nullptr,
         [](IsoLayout& l) { l.setExtent("PSP_GAME/PARAM.SFO", 0x00200000 + l.at("").lba, 64); },
         [&](const IsoImage& image) { unreadable(image, "PSP_GAME/PARAM.SFO"); }},
        {"file at the last block number", nullptr,
         [](IsoLayout& l) { l.setExtent("PSP_GAME/PARAM.SFO", 0xFFFFFFFF, 0xFFFFFFFF); },
         [&](const IsoImage& image) { unreadable(image, "PSP_GAME/PARAM.SFO"); }},
        {"folder of 4 GiB", nullptr,
         [](IsoLayout& l) {
             l.setExtent("PSP_GAME/SYSDIR", l.at("PSP_GAME/SYSDIR").lba, 0xFFFFFFFF);
         },
         [](const IsoImage& image) {
             // The folder's own record lies in its parent, so it is still listed. What is lost is
             // its contents, and its sibling folder is not affected.
             ASSERT_NE(image.find("PSP_GAME/SYSDIR"), nullptr);
             EXPECT_EQ(image.find("PSP_GAME/SYSDIR/EBOOT.BIN"), nullptr);
             EXPECT_NE(image.find("PSP_GAME/USRDIR/DATA.BIN"), nullptr);
         }},
        {"folder offset wrapping 32 bits onto the root folder", nullptr,
         [](IsoLayout& l) {
             // 0x200000 sectors of 2048 bytes are exactly 2^32 bytes. Computed in 32 bits, the
             // offset would fall back onto the root folder and SYSDIR would list PSP_GAME; in 64
             // bits it lies far past the end of the image.
             l.setExtent("PSP_GAME/SYSDIR", 0x00200000 + l.at("").lba, kIsoSectorSize);
         },
         [](const IsoImage& image) {
             EXPECT_EQ(image.find("PSP_GAME/SYSDIR/PSP_GAME"), nullptr);
             EXPECT_NE(image.find("PSP_GAME/USRDIR/DATA.BIN"), nullptr);
         }},
        {"root folder past the end", nullptr,
         [](IsoLayout& l) { l.setExtent("", 0xFFFFFFFF, 0xFFFFFFFF); },
         [](const IsoImage& image) { EXPECT_EQ(image.find("PSP_GAME"), nullptr); }},
        {"folder whose extent starts with an empty sector", nullptr,
         [](IsoLayout& l) { l.setExtent("PSP_GAME/SYSDIR", 0, 2 * kIsoSectorSize); },
         [](const IsoImage& image) {
             EXPECT_NE(image.find("PSP_GAME/SYSDIR"), nullptr);
             EXPECT_NE(image.find("PSP_GAME/USRDIR/DATA.BIN"), nullptr);
         }},
        {"folder ending in empty sectors",
         [](IsoWriter& iso) {
             // A zero length byte means that a sector holds no more records, not that the folder
             // has ended, so the walk has to get past such sectors and still finish.
             iso.addDirectory("PAD", withEmptySectors(3));
             iso.addFile("PAD/IN.BIN", "in");
         },
         nullptr, [](const IsoImage& image) { EXPECT_EQ(contents(image, "PAD/IN.BIN"), "in"); }},
        {"folder linking back to the root",
         [](IsoWriter& iso) { iso.addDirectoryLink("PSP_GAME/SYSDIR/ROOT", ""); }, nullptr,
         [](const IsoImage& image) {
             // The link is listed as a folder but not entered. Following it would give
             // ROOT/PSP_GAME/SYSDIR/ROOT and so on without end.
             EXPECT_NE(image.find("PSP_GAME/SYSDIR/ROOT"), nullptr);
             EXPECT_EQ(image.find("PSP_GAME/SYSDIR/ROOT/PSP_GAME"), nullptr);
             EXPECT_NE(image.find("PSP_GAME/SYSDIR/EBOOT.BIN"), nullptr);
         }},
        {"folder linking to itself and its parent",
         [](IsoWriter& iso) {
             // Both links lead to a folder that contains them, one directly and one through
             // USRDIR.
             iso.addDirectoryLink("PSP_GAME/SELF", "PSP_GAME");
             iso.addDirectoryLink("PSP_GAME/USRDIR/UP", "PSP_GAME");
         },
         nullptr,
         [](const IsoImage& image) {
             EXPECT_EQ(image.find("PSP_GAME/SELF/PSP_GAME"), nullptr);
             EXPECT_EQ(image.find("PSP_GAME/USRDIR/UP/USRDIR"), nullptr);
             EXPECT_NE(image.find("PSP_GAME/USRDIR/DATA.BIN"), nullptr);
         }},
        {"folders sharing one extent",
         [](IsoWriter& iso) {
             for (int i = 0; i < 40; ++i) iso.addDirectoryLink(numbered("SHARE", i), "PSP_GAME");
         },
         nullptr,
         [](const IsoImage& image) {
             EXPECT_NE(image.find("SHARE7"), nullptr);
             int listed = 0;
             for (int i = 0; i < 40; ++i) {
                 listed += image.find(numbered("SHARE", i) + "/SYSDIR/EBOOT.BIN") != nullptr;
             }
             // One extent is listed under one path at most, so 40 links do not multiply the tree
             // by 40. Zero is allowed too, since PSP_GAME itself may be the path that gets the
             // listing.
             EXPECT_LE(listed, 1);
         }},
        {"record reaching past the end of its folder",
         [](IsoWriter& iso) {
             // Counting from 100 keeps all names equally long and sorted in number order. With a
             // 33-byte header and a 9-character identifier each record takes 42 bytes, so 60 of
             // them need 2520 bytes and spill into a second sector.
             for (int i = 0; i < 60; ++i) iso.addFile(numbered("MANY/FILE", 100 + i), "m");
         },
         [](IsoLayout& l) {
             // The last record of the folder's first sector claims the rest of the sector but
             // one byte, and a record starts on that byte.
             const size_t base = size_t(l.at("MANY").lba) * kIsoSectorSize;
             // Offset in the image of the last record that starts in the folder's first sector.
             size_t last = 0;
             for (int i = 0; i < 60; ++i) {
                 const size_t at = l.at(numbered("MANY/FILE", 100 + i)).recordOffset;
                 if (at < base + kIsoSectorSize) last = std::max(last, at);
             }
             // A record's length is a single byte, so the stretched length must fit in it. A
             // record starting 48 bytes before the end of the sector, for example, gets length 47.
             ASSERT_LE(base + kIsoSectorSize - 1 - last, 255u);
             l.bytes[last] = std::uint8_t(base + kIsoSectorSize - 1 - last);
             // The record on the sector's last byte claims 200 bytes and so crosses the sector's
             // end.
             l.bytes[base + kIsoSectorSize - 1] = 200;
         },
         [](const IsoImage& image) {
             EXPECT_NE(image.find("MANY/FILE100"), nullptr);
             EXPECT_EQ(image.find("MANY/FILE159"), nullptr); // the walk ends at the bad record
             EXPECT_NE(image.find("PSP_GAME/SYSDIR/EBOOT.BIN"), nullptr);
         }},
        {"identifier longer than its record", nullptr,
         [](IsoLayout& l) { l.setRecordByte("README.", 32, 250); },
         [](const IsoImage& image) {
             // Byte 32 of a record is the length of its identifier, and 250 does not fit in this
             // record. Only the bad record is dropped; ZLAST.BIN, which sorts after it, is still
             // found.
             EXPECT_EQ(image.find("README."), nullptr);
             EXPECT_NE(image.find("ZLAST.BIN"), nullptr);
         }},
        {"record too short for its header", nullptr,
         [](IsoLayout& l) { l.setRecordByte("EMPTY.TXT", 0, 1); },
         [](const IsoImage& image) { EXPECT_EQ(image.find("EMPTY.TXT"), nullptr); }},
        {"empty identifier",
         [](IsoWriter& iso) { iso.addFile("NONAME", "n", withIdentifier(";1")); }, nullptr,
         [](const IsoImage& image) {
             // Without its version suffix ";1" the identifier is empty. It must not become an
             // entry that an empty path could find, nor stop the rest of the folder from being
             // listed.
             EXPECT_EQ(image.find(""), nullptr);
             EXPECT_NE(image.find("README."), nullptr);
         }},
        {"image cut inside a folder", nullptr,
         [](IsoLayout& l) {
             l.truncate(std::uint64_t(l.at("PSP_GAME/USRDIR").lba) * kIsoSectorSize + 100);
         },
         [](const IsoImage& image) {
             // The parent folder still names USRDIR, but its own records are cut off after 100
             // bytes. These checks look entries up without reading them, as file data may be lost
             // too.
             EXPECT_NE(image.find("PSP_GAME/USRDIR"), nullptr);
             EXPECT_EQ(image.find("PSP_GAME/USRDIR/DATA.BIN"), nullptr);
             EXPECT_NE(image.find("PSP_GAME/SYSDIR/EBOOT.BIN"), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh disc, so no damage carries over to the next one.
        IsoWriter iso = sampleDisc();
        iso.addFile("ZLAST.BIN", pattern(100, 3));
        if (c.extra) c.extra(iso);
        IsoLayout layout = iso.build();
        if (c.damage) c.damage(layout);
        OpenedImage disc(layout);
        ASSERT_TRUE(disc.opened) << disc.error;
        // A failed ASSERT inside a check leaves only that lambda, so the remaining cases still
        // run; the ASSERT on opening ends the whole test.
        c.check(disc.image);
    }
}

TEST(IsoImage, ServesReadsFromSeveralThreads) {
    IsoWriter iso;
    // Sizes 6000 to 6003 and seeds 0 to 3 all differ, so bytes that reach the wrong thread do not
    // compare equal.
    for (int i = 0; i < 4; ++i) iso.addFile(numbered("F", i), pattern(6000 + i, std::uint8_t(i)));
    OpenedImage disc(iso.build());
    ASSERT_TRUE(disc.opened) << disc.error;
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The threads share one open image, while each has its own buffer and its own element of
        // good, so the test adds no data race of its own. t is captured by value because the loop
        // goes on changing it.
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> bytes;
            for (int n = 0; n < 200; ++n) {
                good[t] += disc.image.readFile(numbered("F", t), bytes) &&
                           bytes == pattern(6000 + t, std::uint8_t(t));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Results are compared after the join, once no thread writes to good any more.
    EXPECT_EQ(good, std::vector<int>(4, 200));
}

// Reader and writer checked against the Debian ISO tools, so that they do not merely agree with
// each other.
int runTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// Quotes a path for the shell, so that blanks in it do not split the argument. The path must not
// contain a single quote itself.
std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += path.string();
    return text + "'";
}

TEST(IsoImage, ReadsAnImageMadeByGenisoimage) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(runTool("command -v genisoimage >/dev/null"), 0)
        << "scripts/bootstrap installs genisoimage";
    TempDir dir;
    const std::filesystem::path tree = dir / "tree";
    std::filesystem::create_directories(tree / "PSP_GAME/SYSDIR");
    std::filesystem::create_directories(tree / "PSP_GAME/USRDIR/deep/er");
    // The folders must exist already, since opening a stream does not create them. The temporary
    // stream closes at the end of the statement, so the file is complete before genisoimage reads
    // it.
    auto put = [&](const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(tree / path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    put("PSP_GAME/SYSDIR/EBOOT.BIN", pattern(70000, 5));
    put("PSP_GAME/PARAM.SFO", pattern(400, 6));
    put("PSP_GAME/USRDIR/deep/er/data.bin", pattern(3, 7));
    put("PSP_GAME/USRDIR/EMPTY.DAT", {});
    // Enough records to push the folder beyond one sector.
    for (int i = 0; i < 90; ++i) put(numbered("PSP_GAME/USRDIR/FILE", i) + ".DAT", pattern(10, 8));

    // Rock Ridge and Joliet too: their extra records and descriptors must not disturb the reader.
    for (const char* extensions : {"", "-R -J"}) {
        SCOPED_TRACE(extensions);
        const std::filesystem::path iso = dir / "made.iso";
        ASSERT_EQ(runTool("genisoimage -quiet " + std::string(extensions) + " -V KESTRADA3 -o " +
                          quoted(iso) + " " + quoted(tree) + " >/dev/null"),
                  0);
        // Declared inside the loop, so the first image is gone before the second round writes
        // made.iso again.
        IsoImage image;
        std::string error;
        ASSERT_TRUE(image.open(iso, &error)) << error;
        EXPECT_EQ(image.volumeId(), "KESTRADA3");
        EXPECT_EQ(image.imageSize(), std::filesystem::file_size(iso));
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(image.readFile("PSP_GAME/SYSDIR/EBOOT.BIN", bytes));
        EXPECT_EQ(bytes, pattern(70000, 5));
        ASSERT_TRUE(image.readFile("psp_game/param.sfo", bytes));
        EXPECT_EQ(bytes, pattern(400, 6));
        // The tree holds this path in lower case as deep/er/data.bin; the lookup must find it in
        // upper case with either set of extensions.
        ASSERT_TRUE(image.readFile("PSP_GAME/USRDIR/DEEP/ER/DATA.BIN", bytes));
        EXPECT_EQ(bytes, pattern(3, 7));
        ASSERT_TRUE(image.readFile("PSP_GAME/USRDIR/EMPTY.DAT", bytes));
        EXPECT_TRUE(bytes.empty());
        ASSERT_TRUE(image.readFile("PSP_GAME/USRDIR/FILE89.DAT", bytes)); // a folder of 2 sectors
        EXPECT_EQ(bytes, pattern(10, 8));
        ASSERT_NE(image.find("PSP_GAME/USRDIR/DEEP"), nullptr);
        EXPECT_TRUE(image.find("PSP_GAME/USRDIR/DEEP")->isDir);
    }
}

TEST(IsoImage, WriterOutputIsReadByIsoinfo) {
    ASSERT_EQ(runTool("command -v isoinfo >/dev/null"), 0) << "genisoimage brings isoinfo";
    TempDir dir;
    IsoWriter iso = sampleDisc();
    for (int i = 0; i < 90; ++i) iso.addFile(numbered("PSP_GAME/USRDIR/FILE", i) + ".DAT", "f");
    iso.build().write(dir / "ours.iso");
    const std::string image = quoted(dir / "ours.iso");
    const std::filesystem::path out = dir / "out.bin";
    // The shell returns the status of the last command in a pipe, so 0 means that grep found the
    // text.
    EXPECT_EQ(runTool("isoinfo -d -i " + image + " | grep -q 'Volume id: KT3_TEST'"), 0);
    // isoinfo wants the name as recorded, version included, unlike our own lookup, which refuses
    // ";1". The inner quotes keep the shell from ending the command at the semicolon.
    ASSERT_EQ(
        runTool("isoinfo -i " + image + " -x '/PSP_GAME/SYSDIR/EBOOT.BIN;1' > " + quoted(out)), 0);
    const std::string extracted = readFileBytes(out);
    EXPECT_EQ(std::vector<std::uint8_t>(extracted.begin(), extracted.end()), pattern(5000, 1));
    // The path tables are what isoinfo walks for -l; every folder must be listed.
    EXPECT_EQ(
        runTool("isoinfo -l -i " + image + " | grep -q 'Directory listing of /PSP_GAME/USRDIR/'"),
        0);
    // FILE89.DAT sorts near the end of the folder, past its first sector, so finding it shows that
    // isoinfo can follow the writer's records from one sector into the next.
    EXPECT_EQ(runTool("isoinfo -l -i " + image + " | grep -q 'FILE89.DAT;1'"), 0);
}

} // namespace
