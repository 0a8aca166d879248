/*
 * Plays a game data install through the utility calls as a game would and checks the status
 * sequence, the words written back into the request block, the files in the save folder and the
 * redirect to the disc. The dialog's progress depends on a clock that the tests set by hand:
 * InitStart gives status 1, 50000 ticks later it is 2, Update or Abort makes it 3, and
 * ShutdownStart leads through 4 back to 0. The request block has to be filled by record before
 * InitStart. The last tests cover the PARAM.SFO bytes and the scan at boot that finds earlier
 * installs.
 */
#include "runtime/utility/game_data_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "runtime/core/hle.h"
#include "runtime/io/install_redirect.h"
#include "runtime/utility/dialog_status.h"
#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

constexpr u32 kInitStart = 0x24ac31eb;
constexpr u32 kGetStatus = 0xb57e95d9;
constexpr u32 kUpdate = 0x4aecd179;
constexpr u32 kShutdownStart = 0x32e32dcb;
constexpr u32 kAbort = 0x180f7b62;
constexpr u32 kBadStatus = 0x80110001;
// An arbitrary start for the hand-set clock; the tests count their waits from here.
constexpr u64 kT0 = 9000000;
constexpr char kMarker[] = "KT2_INSTALLED_FROM_DISC.txt";

// Runs one utility function by its id, with a0 in r[4] and the result from r[2]. The context is
// new for each call, so dialog state has to live outside it. A missing function also returns 0,
// which looks like success, hence the EXPECT.
u32 call(u32 nid, u32 a0 = 0) {
    const kt2rt::HleFunction* f = kt2rt::findHleFunction("sceUtility", nid);
    EXPECT_NE(f, nullptr) << std::hex << nid;
    if (!f) return 0;
    PspContext c{};
    c.r[4] = a0;
    f->handler(&c);
    return c.r[2];
}

bool redirected(const std::string& prefix) {
    const auto& all = kt2rt::io::installRedirects();
    return std::any_of(all.begin(), all.end(), [&](const kt2rt::io::InstallRedirect& r) {
        // Both halves must match: a redirect of the right folder to some other place on the disc
        // does not count.
        return r.msPrefix == prefix && r.discPrefix == "PSP_GAME/INSDIR";
    });
}

u32 le32(const Bytes& b, size_t at) {
    // The top byte is widened before the shift, as an int shifted by 24 could reach the sign bit.
    // The bytes 00 50 53 46 read as 0x46535000. There is no bounds check, so callers assert the
    // size first.
    return u32(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | u32(b[at + 3]) << 24);
}
u32 le16(const Bytes& b, size_t at) { return u32(b[at] | b[at + 1] << 8); }

// The install runs with the save tests' memory stick and request block (used as the record).
class InstallTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        resetGameDataInstallForTesting();
        at(kT0);
        // Offset 28 receives the result and 1372 the progress. The filler is neither 0, 1 nor 100,
        // so a test can tell an untouched word from a written one.
        field(28, 0xEEEEEEEE);
        field(1372, 0xEEEEEEEE);
    }
    void TearDown() override {
        // The clock and the dialog state are shared by the process and must not reach the next
        // test.
        setDialogClockForTesting(std::nullopt);
        resetGameDataInstallForTesting();
        SaveTest::TearDown();
    }
    void at(u64 now) { setDialogClockForTesting(now); }
    // The folder name is game and data joined, such as ULJQ40417DATA00. The three longer texts end
    // up as TITLE, SAVEDATA_TITLE and SAVEDATA_DETAIL in PARAM.SFO.
    void record(const std::string& game, const std::string& data) {
        text(52, game);
        text(68, data);
        text(88, "Kestrada III");
        text(216, "Install data");
        text(344, "Shared textures");
    }
    // InitStart and the wait until RUNNING.
    void start() {
        ASSERT_EQ(call(kInitStart, kBlock), 0u);
        at(kT0 + 50000);
        ASSERT_EQ(call(kGetStatus), 2u);
    }
};

TEST_F(InstallTest, InstallCreatesTheFolderAndServesItFromTheDisc) {
    record("ULJQ40417", "DATA00");
    EXPECT_EQ(call(kInitStart, kBlock), 0u);
    EXPECT_EQ(call(kInitStart, kBlock), kBadStatus);
    EXPECT_EQ(call(kGetStatus), 1u);
    // One tick before the wait ends Update is still refused, and the folder must not have been
    // created.
    at(kT0 + 49999);
    EXPECT_EQ(call(kUpdate), kBadStatus);
    EXPECT_FALSE(fs::exists(folder("ULJQ40417DATA00")));
    at(kT0 + 50000);
    EXPECT_EQ(call(kGetStatus), 2u);
    watchLog("game data install for ULJQ40417DATA00: served directly from disc INSDIR");
    EXPECT_EQ(call(kUpdate), 0u);
    EXPECT_EQ(logHits(), 1u);
    EXPECT_EQ(call(kGetStatus), 3u);
    // Update works once per install; in status 3 it is refused like any call made in the wrong
    // status.
    EXPECT_EQ(call(kUpdate), kBadStatus);

    EXPECT_EQ(guestWord(kBlock + 28), 0u);
    EXPECT_EQ(guestWord(kBlock + 1372), 100u);
    EXPECT_TRUE(redirected("MS0:/PSP/SAVEDATA/ULJQ40417DATA00"));
    EXPECT_EQ(asText(readFile(folder("ULJQ40417DATA00") / kMarker)),
              "This folder's data files are read from PSP_GAME/INSDIR on the game disc.\n");
    const SfoTable sfo = sfoOf("ULJQ40417DATA00");
    EXPECT_EQ(getSfoString(sfo, "CATEGORY"), "MG");
    EXPECT_EQ(getSfoString(sfo, "SAVEDATA_DIRECTORY"), "ULJQ40417DATA00");
    EXPECT_EQ(getSfoString(sfo, "TITLE"), "Kestrada III");
    EXPECT_EQ(getSfoString(sfo, "SAVEDATA_TITLE"), "Install data");
    EXPECT_EQ(getSfoString(sfo, "SAVEDATA_DETAIL"), "Shared textures");
}

TEST_F(InstallTest, ShutdownAndAbortOnlyInTheirStatuses) {
    record("ULJQ40417", "SHUT01");
    EXPECT_EQ(call(kShutdownStart), kBadStatus);
    EXPECT_EQ(call(kAbort), kBadStatus);
    ASSERT_EQ(call(kInitStart, kBlock), 0u);
    EXPECT_EQ(call(kShutdownStart), kBadStatus);
    EXPECT_EQ(call(kAbort), kBadStatus);
    at(kT0 + 50000);
    EXPECT_EQ(call(kShutdownStart), kBadStatus); // running, not finished
    // Nobody asked for the status since the clock moved, yet Update is accepted: reaching the time
    // is enough.
    EXPECT_EQ(call(kUpdate), 0u);
    EXPECT_EQ(call(kAbort), kBadStatus);
    at(kT0 + 60000);
    EXPECT_EQ(call(kShutdownStart), 0u);
    EXPECT_EQ(call(kGetStatus), 4u);
    EXPECT_EQ(call(kShutdownStart), kBadStatus);
    // The second wait counts from ShutdownStart at 60000, so it ends at 60000 + 50000 = 110000 and
    // not a tick sooner.
    at(kT0 + 109999);
    EXPECT_EQ(call(kGetStatus), 4u);
    at(kT0 + 110000);
    EXPECT_EQ(call(kGetStatus), 0u);
}

TEST_F(InstallTest, AbortReportsOneAndInstallsNothing) {
    record("ULJQ40417", "ABORT1");
    start();
    EXPECT_EQ(call(kAbort), 0u);
    EXPECT_EQ(call(kGetStatus), 3u);
    EXPECT_EQ(guestWord(kBlock + 28), 1u);
    // The progress word keeps its filler, which shows that an abort reports a result but no
    // progress.
    EXPECT_EQ(guestWord(kBlock + 1372), 0xEEEEEEEEu);
    EXPECT_FALSE(fs::exists(folder("ULJQ40417ABORT1")));
    EXPECT_EQ(call(kUpdate), kBadStatus);
}

// Names from the game never lead out of the save-data folder; the game learns that its install
// was refused.
TEST_F(InstallTest, NamesThatLeaveTheSaveFolderInstallNothing) {
    for (const auto& [game, data] : std::vector<std::pair<std::string, std::string>>{
             {"..", ""}, {"../../x", "Y"}, {"ULJQ40417", "A/B"}, {"", ""}}) {
        // The case before left the dialog in status 3 and the error in the result word. Without a
        // fresh start, that old error could pass for the new one.
        resetGameDataInstallForTesting();
        at(kT0);
        block(1536);
        field(28, 0xEEEEEEEE);
        field(1372, 0xEEEEEEEE);
        record(game, data);
        start();
        // A refusal is not visible in Update's return value or in the status, which are the same
        // as for a good install; the game sees it in the word at 28.
        EXPECT_EQ(call(kUpdate), 0u);
        EXPECT_EQ(call(kGetStatus), 3u);
        EXPECT_EQ(guestWord(kBlock + 28), 0x80110388u) << game << data;
        EXPECT_EQ(guestWord(kBlock + 1372), 0xEEEEEEEEu) << game << data;
        EXPECT_FALSE(redirected("MS0:/PSP/SAVEDATA/" + game + data));
    }
    EXPECT_FALSE(fs::exists(temp_ / "x"));
    // For "A/B" the joined name is ULJQ40417A/B, so this would be the outer folder left by
    // creating it.
    EXPECT_FALSE(fs::exists(root_ / "ULJQ40417A"));
}

// Files that cannot be written are skipped: the install still succeeds, and the log says which
// file and why.
TEST_F(InstallTest, FilesThatCannotBeWrittenAreNamedInTheLog) {
    const fs::path installed = folder("ULJQ40417DATA02");
    for (const char* name : {"PARAM.SFO", kMarker}) {
        fs::create_directories(installed / name /
                               "in-the-way"); // nothing can replace a full folder
    }
    record("ULJQ40417", "DATA02");
    start();
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(kUpdate), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(guestWord(kBlock + 28), 0u);
    EXPECT_EQ(guestWord(kBlock + 1372), 100u);
    EXPECT_TRUE(redirected("MS0:/PSP/SAVEDATA/ULJQ40417DATA02"));
    for (const char* name : {"PARAM.SFO", kMarker}) {
        const std::string line =
            "W UTIL     game data install: " + (installed / name).string() + " not written (";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        // The rest runs from the end of the expected text to the line break: with at 100, a text
        // of 80 and the break at 220 it is 220 - 100 - 80 = 40 characters.
        const std::string rest =
            log.substr(at + line.size(), log.find('\n', at) - at - line.size());
        // The system's reason follows the failed step, in whatever words the system has.
        EXPECT_TRUE(std::regex_match(rest, std::regex(".+: [^:]+\\)"))) << rest;
    }
}

TEST_F(InstallTest, ParamSfoLayout) {
    record("ULJQ40417", "DATA01");
    start();
    ASSERT_EQ(call(kUpdate), 0u);
    const Bytes sfo = readFile(folder("ULJQ40417DATA01") / "PARAM.SFO");
    // The reads below go up to byte 203, the end of the second value.
    ASSERT_GE(sfo.size(), 196u + 8);
    EXPECT_EQ(le32(sfo, 0), 0x46535000u);
    EXPECT_EQ(le32(sfo, 4), 0x101u);
    // The header takes 20 bytes and six entries take 16 each, so the keys start at 20 + 96 = 116.
    // The keys with their closing zeros take 80 bytes, which puts the values at 196.
    EXPECT_EQ(le32(sfo, 8), 116u);
    EXPECT_EQ(le32(sfo, 12), 196u);
    EXPECT_EQ(le32(sfo, 16), 6u);
    struct Entry {
        u32 keyOffset, format, used, max;
    };
    // Entries are sorted by key, and each key offset is the one before plus that key's length and
    // its zero: CATEGORY takes 9, PARENTAL_LEVEL 15, giving 9 and 24. Format 0x0404 marks the one
    // number, 0x0204 the texts.
    const Entry entries[] = {{0, 0x0204, 3, 4},    {9, 0x0404, 4, 4},    {24, 0x0204, 16, 16},
                             {40, 0x0204, 16, 16}, {59, 0x0204, 13, 16}, {74, 0x0204, 13, 16}};
    u32 data = 0;
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = 20 + 16 * i;
        EXPECT_EQ(le16(sfo, at), entries[i].keyOffset) << i;
        EXPECT_EQ(le16(sfo, at + 2), entries[i].format) << i;
        EXPECT_EQ(le32(sfo, at + 4), entries[i].used) << i;
        EXPECT_EQ(le32(sfo, at + 8), entries[i].max) << i;
        // Value offsets add up the padded sizes, not the used ones: 0, 4, 8, 24, 40, 56, and 72
        // for the end of the file's data.
        EXPECT_EQ(le32(sfo, at + 12), data) << i;
        data += entries[i].max;
    }
    EXPECT_EQ(sfo.size(), 196u + data);
    // The length is given because a plain literal would stop at the zero that is being checked.
    EXPECT_EQ(std::string(sfo.begin() + 116, sfo.begin() + 125), std::string("CATEGORY\0", 9));
    EXPECT_EQ(std::string(sfo.begin() + 196, sfo.begin() + 200), std::string("MG\0\0", 4));
    EXPECT_EQ(le32(sfo, 200), 1u); // PARENTAL_LEVEL
}

TEST_F(InstallTest, TextLengthsRoundToWholeWords) {
    const fs::path path = root_ / "lengths.sfo";
    // The used size counts the closing zero and the room rounds that up to a multiple of four:
    // "abcd" uses 5 and gets 8, "abc" fits exactly in 4. PARENTAL_LEVEL is added by the writer
    // without being passed in.
    writeInstallParamSfo(path, {{"B", "abcd"}, {"A", ""}, {"C", "abc"}});
    const Bytes sfo = readFile(path);
    ASSERT_GE(sfo.size(), 20u + 4 * 16);
    struct Expect {
        u32 used, max;
    };
    // Sorted: A (empty), B (4 bytes), C (3 bytes), PARENTAL_LEVEL.
    const Expect expect[] = {{1, 4}, {5, 8}, {4, 4}, {4, 4}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(le32(sfo, 20 + 16 * i + 4), expect[i].used) << i;
        EXPECT_EQ(le32(sfo, 20 + 16 * i + 8), expect[i].max) << i;
    }
}

TEST_F(InstallTest, BootFindsEarlierInstallsByTheirMarker) {
    fs::create_directories(folder("ULJQ40417BOOT01"));
    writeFile(folder("ULJQ40417BOOT01") / kMarker, Bytes{'x'});
    fs::create_directories(folder("ULJQ40417BOOT02"));
    // A PARAM.SFO alone is what an ordinary save folder has, so it must not be taken for an
    // install.
    writeFile(folder("ULJQ40417BOOT02") / "PARAM.SFO", Bytes{1});
    fs::create_directories(folder("ULJQ40417BOOT03") / kMarker); // a marker of any kind counts
    writeFile(root_ / "ULJQ40417BOOT04", Bytes{'x'});            // a file, no folder
    watchLog("installed game data ULJQ40417BOOT01 is served from the disc");
    scanInstalledData();
    EXPECT_EQ(logHits(), 1u);
    EXPECT_TRUE(redirected("MS0:/PSP/SAVEDATA/ULJQ40417BOOT01"));
    EXPECT_FALSE(redirected("MS0:/PSP/SAVEDATA/ULJQ40417BOOT02"));
    EXPECT_TRUE(redirected("MS0:/PSP/SAVEDATA/ULJQ40417BOOT03"));
    EXPECT_FALSE(redirected("MS0:/PSP/SAVEDATA/ULJQ40417BOOT04"));
}

TEST_F(InstallTest, BootWithoutASaveFolderFindsNothing) {
    // Comparing with the count at the start keeps the test independent of redirects that are
    // already registered.
    const size_t before = kt2rt::io::installRedirects().size();
    fs::remove_all(root_);
    scanInstalledData();
    EXPECT_EQ(kt2rt::io::installRedirects().size(), before);
}

} // namespace
