/*
 * Runs checkDisc on small disc images written to a temporary folder and compares the returned
 * DiscInfo, including the exact wording shown to the user. supportedDisc gives an image that is
 * accepted, and the refusal cases start from it: files are changed before the image is built, or
 * bytes and extents are damaged afterwards, so that one thing is wrong at a time. The remaining
 * tests cover paths that lead to no image and a profile table passed in by the test. Since the
 * messages are compared whole, a change of wording in checkDisc has to be repeated here.
 */
#include "recompiler/disc_check.h"

#include "recompiler/disc_profile.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace kt2l {
namespace {

using namespace kt3test;

// Expected both when EBOOT.OLD is absent and when it is there with a length of zero.
const std::string kFanPatchMissing =
    "This disc doesn't have the English fan-translation patch applied. The recompilation "
    "currently needs a patched disc image (it uses the patch's decrypted SYSDIR/EBOOT.OLD).";
const std::string kNotPspGame =
    "This disc image is not a PSP game (PSP_GAME/PARAM.SFO is missing or damaged).";
// The title and id quoted first are the ones read from the disc; the rest of the text is fixed and
// names the supported release. Both are std::string, so an id with a NUL inside is carried over
// whole.
std::string unsupported(const std::string& title, const std::string& discId) {
    return "Unsupported disc: this is \"" + title + "\" (" + discId +
           ").\nThis launcher builds Kestrada III: ULJQ40417 (the Japanese UMD release with the "
           "English fan-translation patch applied).";
}
// Just the eight-byte PNG signature with no picture behind it. That is enough because the tests
// only expect the file's bytes back unchanged in DiscInfo::icon.
const std::vector<std::uint8_t> kIcon = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The supported disc as the patch leaves it.
IsoWriter supportedDisc() {
    IsoWriter iso("KESTRADA3");
    iso.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo("ULJQ40417", "Kestrada III", "1.01"));
    iso.addFile("PSP_GAME/ICON0.PNG", kIcon);
    iso.addFile("PSP_GAME/SYSDIR/EBOOT.BIN", std::string(4000, 'E'));
    // The literal is split after \x7F because E is a hex digit and would otherwise be read as part
    // of the escape. The 9000 bytes of filler leave room for a later case to cut the image inside
    // this file.
    iso.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", "\x7F"
                                             "ELF" +
                                                 std::string(9000, 'o'));
    return iso;
}

// Every field of the record, with the expected values side by side.
void expectDiscInfo(const DiscInfo& got, const DiscInfo& want) {
    EXPECT_EQ(got.supported, want.supported);
    EXPECT_EQ(got.isPspGame, want.isPspGame);
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.discId, want.discId);
    EXPECT_EQ(got.discVersion, want.discVersion);
    EXPECT_EQ(got.volumeId, want.volumeId);
    EXPECT_EQ(got.profileTitle, want.profileTitle);
    EXPECT_EQ(got.exeName, want.exeName);
    EXPECT_EQ(got.imageSize, want.imageSize);
    EXPECT_EQ(got.icon, want.icon);
}

TEST(CheckDisc, AcceptsTheSupportedDisc) {
    TempDir dir;
    const IsoLayout layout = supportedDisc().build();
    layout.write(dir / "Kestrada III.iso");
    // The values are positional, so they must follow the order of DiscInfo's fields. The first
    // "Kestrada III" is the title from PARAM.SFO, the second the one from the matching profile.
    expectDiscInfo(checkDisc(dir / "Kestrada III.iso"),
                   {true, true, "", "Kestrada III", "ULJQ40417", "1.01", "KESTRADA3",
                    "Kestrada III", "KT3Recompiled", layout.bytes.size(), kIcon});
}

// An unsupported disc still shows what was chosen.
TEST(CheckDisc, KeepsWhatItLearnedBeforeRefusing) {
    TempDir dir;
    IsoWriter iso = supportedDisc();
    // Counts on a second addFile for the same path replacing the first, so only the title, id and
    // version differ from the supported disc.
    iso.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo("ULUS10999", "Other Game", "2.00"));
    const IsoLayout layout = iso.build();
    layout.write(dir / "other.iso");
    // The two empty strings are the profile's title and executable name: no profile matches this
    // id, while what was read from the disc itself is still filled in.
    expectDiscInfo(checkDisc(dir / "other.iso"),
                   {false, true, unsupported("Other Game", "ULUS10999"), "Other Game", "ULUS10999",
                    "2.00", "KESTRADA3", "", "", layout.bytes.size(), kIcon});
}

// Every message, each from an image made for it.
TEST(CheckDisc, ExplainsEachRefusal) {
    const struct {
        const char* name;
        std::function<void(IsoWriter&)> change; // on the supported disc
        std::function<void(IsoLayout&)> damage; // after it is built
        std::string message;
        bool isPspGame;
    } cases[] = {
        {"not an ISO image", nullptr, [](IsoLayout& l) { l.bytes[kIsoPvdOffset + 1] = 'X'; },
         "This file is not a readable ISO disc image (Not an ISO9660 image (missing primary "
         "volume descriptor)).\nMake sure you selected an .iso dump of your UMD (CSO/CHD "
         "compressed images are not supported).",
         false},
        {"no PARAM.SFO",
         [](IsoWriter& iso) {
             iso = IsoWriter("KESTRADA3");
             iso.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", "\x7F"
                                                      "ELF");
         },
         nullptr, kNotPspGame, false},
        {"damaged PARAM.SFO", nullptr,
         [](IsoLayout& l) {
             // Overwrites the first byte of the file's signature, so the file is found but cannot
             // be parsed.
             l.bytes[size_t(l.at("PSP_GAME/PARAM.SFO").lba) * kIsoSectorSize] = 'X';
         },
         kNotPspGame, false},
        {"PARAM.SFO past the end of the image", nullptr,
         [](IsoLayout& l) { l.setExtent("PSP_GAME/PARAM.SFO", 0x7FFFFFFF, 100); }, kNotPspGame,
         false},
        {"the right id in lower case",
         [](IsoWriter& iso) {
             iso.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo("uljq40417", "Kestrada III"));
         },
         nullptr, unsupported("Kestrada III", "uljq40417"), true},
        {"the right id with a hidden tail",
         [](IsoWriter& iso) {
             // The explicit length 11 counts nine id characters, the NUL and the X; without it the
             // string would end at the NUL and equal the supported id. A comparison that stops at
             // the NUL would accept this disc.
             iso.addFile("PSP_GAME/PARAM.SFO",
                         makeDiscParamSfo(std::string("ULJQ40417\0X", 11), "Kestrada III"));
         },
         nullptr, unsupported("Kestrada III", std::string("ULJQ40417\0X", 11)), true},
        {"unpatched disc: EBOOT.BIN only",
         [](IsoWriter& iso) {
             iso = IsoWriter("KESTRADA3");
             iso.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo("ULJQ40417", "Kestrada III"));
             iso.addFile("PSP_GAME/SYSDIR/EBOOT.BIN", "~PSP");
         },
         nullptr, kFanPatchMissing, true},
        {"empty EBOOT.OLD", nullptr,
         [](IsoLayout& l) {
             l.setExtent("PSP_GAME/SYSDIR/EBOOT.OLD", l.at("PSP_GAME/SYSDIR/EBOOT.OLD").lba, 0);
         },
         kFanPatchMissing, true},
        {"image cut inside EBOOT.OLD", nullptr,
         [](IsoLayout& l) {
             // Keeps 100 bytes of EBOOT.OLD. The directory still gives its full length, and
             // PARAM.SFO must lie before the cut for the disc to count as a PSP game.
             l.truncate(std::uint64_t(l.at("PSP_GAME/SYSDIR/EBOOT.OLD").lba) * kIsoSectorSize +
                        100);
         },
         "The disc image is truncated (PSP_GAME/SYSDIR/EBOOT.OLD lies beyond the end of the "
         "file). Please re-dump your UMD.",
         true},
        {"EBOOT.OLD ending a 4 GiB block number away", nullptr,
         [](IsoLayout& l) { l.setExtent("PSP_GAME/SYSDIR/EBOOT.OLD", 0xFFFFFFFF, 0xFFFFFFFF); },
         "The disc image is truncated (PSP_GAME/SYSDIR/EBOOT.OLD lies beyond the end of the "
         "file). Please re-dump your UMD.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsoWriter iso = supportedDisc();
        if (c.change) c.change(iso);
        // Damage has to follow the build, because it works on sector numbers and bytes that exist
        // only in the finished layout.
        IsoLayout layout = iso.build();
        if (c.damage) c.damage(layout);
        TempDir dir;
        layout.write(dir / "disc.iso");
        const DiscInfo info = checkDisc(dir / "disc.iso");
        EXPECT_FALSE(info.supported);
        EXPECT_EQ(info.message, c.message);
        EXPECT_EQ(info.isPspGame, c.isPspGame);
        if (c.isPspGame) {
            EXPECT_FALSE(info.title.empty());
        }
    }
}

TEST(CheckDisc, ExplainsAMissingFileOrAFolder) {
    TempDir dir;
    EXPECT_EQ(checkDisc("").message, "No disc image selected.");
    const std::filesystem::path missing = dir / "Kestrada \xE3\x82\xB1.iso";
    EXPECT_EQ(checkDisc(missing).message, "The file does not exist: " + missing.string());
    std::filesystem::create_directories(dir / "folder.iso");
    EXPECT_EQ(checkDisc(dir / "folder.iso").message,
              "This is a folder, not a disc image: " + (dir / "folder.iso").string());
    // A file name that is not UTF-8 is still shown as UTF-8.
    EXPECT_EQ(checkDisc(dir / "dump\xFF.iso").message,
              "The file does not exist: " + (dir / "dump\xEF\xBF\xBD.iso").string());
}

// A module other than EBOOT.OLD that is absent is an incomplete image; shown with a table of our
// own, since the one supported disc names only EBOOT.OLD.
TEST(CheckDisc, NamesAMissingModule) {
    const DiscProfile profiles[] = {
        {"ULJQ40417",
         "Kestrada III",
         "KT3Recompiled",
         {{{"PSP_GAME/SYSDIR/EBOOT.OLD", 0x08804000},
           {"PSP_GAME/USRDIR/MODULE/EXTRA.PRX", 0},
           {},
           {}}},
         {0, 0, 0, 0}},
    };
    TempDir dir;
    // This disc does hold EBOOT.OLD, so the first module of the table is found and the refusal can
    // only be about the second.
    supportedDisc().build().write(dir / "disc.iso");
    const DiscInfo info = checkDisc(dir / "disc.iso", profiles);
    EXPECT_FALSE(info.supported);
    EXPECT_EQ(info.message,
              "The disc image is incomplete: PSP_GAME/USRDIR/MODULE/EXTRA.PRX is missing.");
}

} // namespace
} // namespace kt2l
