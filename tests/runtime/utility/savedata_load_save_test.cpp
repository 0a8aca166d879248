/*
 * Saves and loads run here against a request block in guest memory, and the results are checked in
 * three places: the host's save folder, the copy of the request and the guest's load buffer. A
 * test fills the block, calls take() to copy it, and then calls savedataSave or savedataLoad,
 * which work from that copy. Changes to the block therefore need another take() before the call
 * that should see them. The free-space value and the commit's fault hook are shared settings that
 * outlast a call, so tests that change them between saves set them back.
 */
#include "runtime/utility/savedata_load_save.h"

#include <gtest/gtest.h>

#include "runtime/utility/save_commit.h"
#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

// The two buffers lie 0x40000 bytes apart, so the 0x1000 bytes filled for a load and the icon
// bytes, with the record 8192 bytes behind them, cannot overlap.
constexpr u32 kLoadBuf = 0x08840000;
constexpr u32 kIconBuf = 0x08880000;

// Adds the two standard requests to the save fixture. saveRequest() and loadRequest() leave the
// take() to the caller, so that a test can still change single fields; takeSaveRequestFor() does
// it itself.
class SavedataLoadSave : public SaveTest {
protected:
    // A save request for KT2TEST00 / 0000 / DATA.BIN with a 100-byte buffer of 200 bytes.
    void saveRequest() {
        names("KT2TEST00", "0000", "DATA.BIN");
        // The buffer is twice as long as the data, so a save that wrote the buffer's size instead
        // of the data's would leave a 200-byte file and fail the comparisons with the first 100
        // bytes.
        data(kGuestData, payload_, 200, 100);
        text(sd::kTitle, "Title");
        text(sd::kSavedataTitle, "Chapter 1");
        text(sd::kDetail, "Detail text");
        guest(kBlock + sd::kParentalLevel)[0] = 5;
    }
    // That request, taken, with another data file name.
    void takeSaveRequestFor(const std::string& file) {
        block(1536);
        saveRequest();
        // The whole 13-byte field is cleared first, so nothing of DATA.BIN can remain behind a new
        // name.
        std::memset(guest(kBlock + sd::kFileName), 0, 13);
        text(sd::kFileName, file);
        take();
    }
    void loadRequest(const std::string& file = "DATA.BIN") {
        block(1536);
        names("KT2TEST00", "0000", file);
        // The 0xEE fill shows which bytes a load wrote: after a load of 100 bytes, byte 100 must
        // still be 0xEE. The data size goes in as 0, so a size read back later comes from the
        // load.
        std::memset(guest(kLoadBuf), 0xEE, 0x1000);
        data(kLoadBuf, {}, 0x1000, 0);
    }
    // The tests compare the result with whole vectors, so a leftover temporary file or a changed
    // order fails them just as a missing file does.
    std::vector<std::string> listing(const std::string& name) const {
        std::vector<std::string> names;
        for (const DirEntry& e : listDirectory(folder(name))) names.push_back(e.name);
        return names;
    }
    Bytes payload_ = pattern(200, 9);
};

// Follows one save out and back. The load's request holds no texts and no level, so whatever
// stands in those fields afterwards was read from PARAM.SFO.
TEST_F(SavedataLoadSave, SecureSaveThenLoadRoundTrips) {
    saveRequest();
    take();
    // The text to watch for is set before the call; logHits() then has to find it exactly once, so
    // a line logged twice fails as well.
    watchLog("saved KT2TEST000000/DATA.BIN (100 bytes, secure stored plain)");
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    EXPECT_EQ(logHits(), 1u);

    EXPECT_EQ(listing("KT2TEST000000"), (std::vector<std::string>{"DATA.BIN", "PARAM.SFO"}));
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"),
              Bytes(payload_.begin(), payload_.begin() + 100));
    const SfoTable sfo = sfoOf("KT2TEST000000");
    // The complete key list is compared, so an additional entry fails the test as much as a lost
    // one.
    std::vector<std::string> keys;
    for (const auto& [key, value] : sfo) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"CATEGORY", "PARENTAL_LEVEL", "SAVEDATA_DETAIL",
                                              "SAVEDATA_DIRECTORY", "SAVEDATA_FILE_LIST",
                                              "SAVEDATA_PARAMS", "SAVEDATA_TITLE", "TITLE"}));
    EXPECT_EQ(getSfoString(sfo, "CATEGORY"), "MS");
    EXPECT_EQ(getSfoString(sfo, "SAVEDATA_DIRECTORY"), "KT2TEST000000");
    EXPECT_EQ(getSfoString(sfo, "SAVEDATA_TITLE"), "Chapter 1");
    // The level is a single byte in the request but a four-byte little-endian number in PARAM.SFO:
    // 5 becomes 5, 0, 0, 0.
    EXPECT_EQ(sfo.at("PARENTAL_LEVEL").bytes, (Bytes{5, 0, 0, 0}));
    // Even a secure save leaves these 128 bytes zero, which fits the log's "secure stored plain".
    EXPECT_EQ(sfo.at("SAVEDATA_PARAMS").bytes, Bytes(128, 0));
    EXPECT_EQ(readSecureFileList(sfo), (std::vector<std::string>{"DATA.BIN"}));
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "PARAM.SFO").size(), 4912u);

    loadRequest();
    take();
    watchLog("loaded KT2TEST000000/DATA.BIN (100 bytes)");
    ASSERT_EQ(savedataLoad("0000", false), kSavedataOk);
    EXPECT_EQ(logHits(), 1u);
    EXPECT_EQ(std::memcmp(guest(kLoadBuf), payload_.data(), 100), 0);
    // The first byte after the data still has its fill, so the load copied the file's 100 bytes
    // and not the 0x1000 the buffer could take.
    EXPECT_EQ(guest(kLoadBuf)[100], 0xEE);
    EXPECT_EQ(copyWord(sd::kDataSize), 100u);
    // A successful load leaves 1021 in this field; LoadFailures checks that a failed one does not.
    EXPECT_EQ(copyWord(sd::kBind), 1021u);
    EXPECT_EQ(readRequestString(sd::kTitle, 128), "Title");
    EXPECT_EQ(readRequestString(sd::kSavedataTitle, 128), "Chapter 1");
    EXPECT_EQ(readRequestString(sd::kDetail, 1024), "Detail text");
    EXPECT_EQ(savedataRequest().bytes[sd::kParentalLevel], 5);
}

// The second save goes into the same folder with other contents, which shows that a save merges
// with what is there instead of replacing the folder's contents.
TEST_F(SavedataLoadSave, LaterSavesKeepWhatTheyDoNotSet) {
    saveRequest();
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    const SfoTable first = sfoOf("KT2TEST000000");

    // A plain save with an empty title, another data file and an icon: the old texts, level and
    // file list stay, the old data file too.
    block(1536);
    names("KT2TEST00", "0000", "OTHER.BIN");
    data(kGuestData, {}, 200, 50);
    std::memcpy(guest(kIconBuf), "PNG!", 4);
    record(sd::kIcon0, kIconBuf, 4, 4);
    take();
    ASSERT_EQ(savedataSave("0000", false), kSavedataOk);
    const SfoTable second = sfoOf("KT2TEST000000");
    // Whole tables are compared, the file list included: a save made with false as its second
    // argument does not enter OTHER.BIN there.
    EXPECT_EQ(second, first);
    EXPECT_EQ(listing("KT2TEST000000"),
              (std::vector<std::string>{"DATA.BIN", "ICON0.PNG", "OTHER.BIN", "PARAM.SFO"}));
    EXPECT_EQ(asText(readFile(folder("KT2TEST000000") / "ICON0.PNG")), "PNG!");
}

// The file list names each secure file whole and once, however often it is saved: 13 bytes fill
// the name field (the entry's zero bytes after it end it). Lists that older saves cut to 12 bytes
// are mended, unless a file of the shorter name is in the save.
TEST_F(SavedataLoadSave, TheFileListKeepsWholeNamesOnce) {
    using Names = std::vector<std::string>;
    // A file list as saves that cut names left it: the data file's cut name three times.
    auto cutList = [](const std::string& cut) {
        // Entries are 32 bytes apart. Entry 0 holds DATA.BIN, and entries 1 to 3, at bytes 32, 64
        // and 96, hold the cut name; the zero bytes between them end the names.
        Bytes list(kFileListSize, 0);
        std::memcpy(list.data(), "DATA.BIN", 8);
        for (u32 i = 1; i <= 3; ++i) std::memcpy(list.data() + 32 * i, cut.data(), cut.size());
        return list;
    };
    struct Case {
        const char* what;
        std::string file;
        Bytes oldList; // empty: the save's own
        bool cutFileExists;
        Names listed;
    };
    // ABCDEFGHI.BIN has 13 bytes and its cut form ABCDEFGHI.BI has 12. With no file of the cut
    // name, the three old entries become one whole name. With such a file they could be genuine,
    // so all three stay and the whole name is added as a fifth entry.
    const Case cases[] = {
        {"13 bytes", "ABCDEFGHI.BIN", {}, false, {"DATA.BIN", "ABCDEFGHI.BIN"}},
        {"13 bytes of UTF-8",
         "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.BIN",
         {},
         false,
         {"DATA.BIN", "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.BIN"}},
        {"12 bytes", "ABCDEFGH.BIN", {}, false, {"DATA.BIN", "ABCDEFGH.BIN"}},
        {"cut by an older save",
         "ABCDEFGHI.BIN",
         cutList("ABCDEFGHI.BI"),
         false,
         {"DATA.BIN", "ABCDEFGHI.BIN"}},
        {"cut, but a file of the cut name is saved",
         "ABCDEFGHI.BIN",
         cutList("ABCDEFGHI.BI"),
         true,
         {"DATA.BIN", "ABCDEFGHI.BI", "ABCDEFGHI.BI", "ABCDEFGHI.BI", "ABCDEFGHI.BIN"}},
    };
    for (const Case& c : cases) {
        // Each case needs a new folder, because a save keeps the file list it finds and names from
        // the case before would show up in this one.
        fs::remove_all(folder("KT2TEST000000"));
        takeSaveRequestFor("DATA.BIN");
        ASSERT_EQ(savedataSave("0000", true), kSavedataOk) << c.what;
        if (!c.oldList.empty()) {
            // Puts the old list into the PARAM.SFO just written, so the saves below meet it as the
            // existing list of an otherwise valid save.
            SfoTable sfo = sfoOf("KT2TEST000000");
            setSfoBinary(sfo, "SAVEDATA_FILE_LIST", c.oldList, kFileListSize);
            writeFile(folder("KT2TEST000000") / "PARAM.SFO", writeParamSfo(sfo));
        }
        if (c.cutFileExists) writeFile(folder("KT2TEST000000") / "ABCDEFGHI.BI", pattern(3, 3));
        takeSaveRequestFor(c.file);
        // Saving five times shows that a name already listed is recognised; a comparison with a
        // shortened name would add an entry on every round.
        for (int i = 0; i < 5; ++i) ASSERT_EQ(savedataSave("0000", true), kSavedataOk) << c.what;
        EXPECT_EQ(readSecureFileList(sfoOf("KT2TEST000000")), c.listed) << c.what;
        // The next call finds the file under the name the list holds.
        loadRequest(c.file);
        take();
        EXPECT_EQ(savedataLoad("0000", false), kSavedataOk) << c.what;
        EXPECT_EQ(std::memcmp(guest(kLoadBuf), payload_.data(), 100), 0) << c.what;
    }
}

// The renames leave a save whose folder and files are all in lower case, while the requests keep
// asking in upper case.
TEST_F(SavedataLoadSave, SavesAreFoundWhateverTheCaseOfTheirNames) {
    saveRequest();
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    fs::rename(folder("KT2TEST000000"), folder("kt2test000000"));
    fs::rename(folder("kt2test000000") / "DATA.BIN", folder("kt2test000000") / "data.bin");
    fs::rename(folder("kt2test000000") / "PARAM.SFO", folder("kt2test000000") / "param.sfo");

    loadRequest();
    take();
    ASSERT_EQ(savedataLoad("0000", false), kSavedataOk);
    EXPECT_EQ(std::memcmp(guest(kLoadBuf), payload_.data(), 100), 0);
    EXPECT_EQ(readRequestString(sd::kTitle, 128), "Title");

    saveRequest();
    take();
    // The second save has to go into the folder that is there. Creating one by the requested
    // spelling would leave two folders for one save on hosts that tell cases apart.
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    if (kt3test::kHostNamesIgnoreCase) {
        // One folder and its two files, in whichever case the host keeps the names.
        EXPECT_EQ(kt3test::namesIn(root_).size(), 1u);
        EXPECT_EQ(listing("kt2test000000").size(), 2u);
    } else {
        EXPECT_FALSE(fs::exists(folder("KT2TEST000000")));
        EXPECT_EQ(listing("kt2test000000"), (std::vector<std::string>{"data.bin", "param.sfo"}));
    }
}

// Each case spoils one part of a valid request, so the code returned belongs to that part alone.
// The folder must not exist afterwards, not even empty, so the checks have to come before anything
// is created.
TEST_F(SavedataLoadSave, RefusedSavesCreateNothing) {
    struct Case {
        const char* what;
        // Runs after saveRequest() and before take(), so the change overrides the valid fields and
        // still gets into the copy.
        std::function<void(SavedataLoadSave&)> change;
        u32 result;
    };
    const Case cases[] = {
        {"data larger than its buffer", [](SavedataLoadSave& t) { t.field(sd::kDataSize, 201); },
         kSavedataBadParams},
        {"data past guest memory", [](SavedataLoadSave& t) { t.data(kRamEnd - 50, {}, 200, 100); },
         kSavedataBadParams},
        {"icon larger than its buffer",
         [](SavedataLoadSave& t) { t.record(sd::kPic1, kIconBuf, 10, 11); }, kSavedataBadParams},
        {"empty game name",
         [](SavedataLoadSave&) { std::memset(guest(kBlock + sd::kGameName), 0, 13); },
         kSavedataSaveBadParams},
        {"secure version 4", [](SavedataLoadSave& t) { t.field(sd::kSecureVersion, 4); },
         kSavedataSaveBadParams},
        {"file name that climbs",
         [](SavedataLoadSave& t) {
             // Two dots and eleven NULs make 13 bytes, the full width of the field, so no letters
             // of DATA.BIN are left after the dots.
             t.text(sd::kFileName, std::string("..") + std::string(11, '\0'));
         },
         kSavedataSaveBadParams},
        {"no room", [](SavedataLoadSave&) { setHostFreeBytesForTesting(32768 * 2 - 1); },
         kSavedataSaveNoSpace},
        // First and last byte in guest memory, but more than a load would ever take back.
        {"data larger than a load takes",
         [](SavedataLoadSave& t) { t.data(0x04000000, {}, 0x04800000, 0x04800000); },
         kSavedataBadParams},
        {"icon larger than a load takes",
         [](SavedataLoadSave& t) { t.record(sd::kIcon1, 0x04000000, 0x04800000, 0x04800000); },
         kSavedataBadParams},
    };
    for (const Case& c : cases) {
        block(1536);
        saveRequest();
        c.change(*this);
        take();
        EXPECT_EQ(savedataSave("0000", true), c.result) << c.what;
        EXPECT_FALSE(fs::exists(folder("KT2TEST000000"))) << c.what;
        // The case without room lowers this value, and the cases after it would otherwise be
        // refused for lack of space instead of for their own reason.
        setHostFreeBytesForTesting(kPlentyOfRoom);
    }
    block(1536);
    saveRequest();
    take();
    // The save name becomes part of a folder name, so a separator in it would lead into another
    // folder. Both kinds of slash are refused on every host.
    EXPECT_EQ(savedataSave("/x", true), kSavedataSaveBadParams);
    EXPECT_EQ(savedataSave("\\x", true), kSavedataSaveBadParams);
    // A save of 100 data bytes and a 4912-byte PARAM.SFO takes one 32768-byte cluster for each
    // file, 65536 in all. The refused case above had 65535.
    setHostFreeBytesForTesting(32768 * 2); // exactly enough
    EXPECT_EQ(savedataSave("0000", true), kSavedataOk);
}

// A save is never reported made and then taken by the next call's sweep: save and data file names
// of the writers' temporaries are refused as invalid names. Names that only look like them save.
TEST_F(SavedataLoadSave, NamesTheSweepsWouldTakeAreRefused) {
    struct Case {
        const char* what;
        std::string save, file;
        u32 result;
    };
    // The refused names end in .tmp-, a number, a dash and a number, with .old or .kept possibly
    // following. X.tmp-1 lacks the second number and D.tmp-1-x has a letter in its place, so both
    // are ordinary names. The fourth case counts because the game name is put in front:
    // KT2TEST00.tmp-1-2.
    const Case cases[] = {
        {"save name", "X.tmp-1-2", "DATA.BIN", kSavedataSaveBadParams},
        {"save name of a set-aside save", "X.tmp-1-2.old", "DATA.BIN", kSavedataSaveBadParams},
        {"save name of a kept save", "X.tmp-1-2.kept", "DATA.BIN", kSavedataSaveBadParams},
        {"save name ending the game name's", ".tmp-1-2", "DATA.BIN", kSavedataSaveBadParams},
        {"data file", "0001", "D.tmp-1-2", kSavedataSaveBadParams},
        {"data file of a set-aside name", "0001", "D.tmp-1-2.old", kSavedataSaveBadParams},
        {"look-alike save name", "X.tmp-1", "DATA.BIN", kSavedataOk},
        {"look-alike data file", "0002", "D.tmp-1-x", kSavedataOk},
    };
    for (const Case& c : cases) {
        takeSaveRequestFor(c.file);
        EXPECT_EQ(savedataSave(c.save, true), c.result) << c.what;
        // The next call: a load of that save, which sweeps the root and the folder first.
        loadRequest(c.file);
        take();
        const fs::path saved = folder("KT2TEST00" + c.save);
        if (c.result == kSavedataOk) {
            EXPECT_EQ(savedataLoad(c.save, false), kSavedataOk) << c.what;
            EXPECT_EQ(std::memcmp(guest(kLoadBuf), payload_.data(), 100), 0) << c.what;
            // Checked after the load, whose sweep has run by then: both files of the look-alike
            // save must have survived it.
            EXPECT_EQ(listing("KT2TEST00" + c.save),
                      (std::vector<std::string>{c.file, "PARAM.SFO"}))
                << c.what;
        } else {
            EXPECT_EQ(savedataLoad(c.save, false), kSavedataLoadNoData) << c.what;
            EXPECT_FALSE(fs::exists(saved)) << c.what;
        }
    }
}

// Names the host cannot keep byte for byte (on Windows, text that is not UTF-8 turns into U+FFFD)
// are refused, so that two saves never share one folder; where it can (Linux), they save apart.
TEST_F(SavedataLoadSave, TwoSaveNamesNeverShareAFolder) {
    const std::string names[] = {"\x82\xa0", "\x82\xa2"}; // two Shift-JIS kana
#if defined(_WIN32)
    const bool kept = false;
#else
    const bool kept = true;
#endif
    for (u8 i = 0; i < 2; ++i) {
        block(1536);
        saveRequest();
        // Each save gets its own pattern, so if both went into one folder, the first would load
        // back the bytes of the second.
        data(kGuestData, pattern(100, i), 200, 100);
        take();
        EXPECT_EQ(savedataSave(names[i], true), kept ? kSavedataOk : kSavedataSaveBadParams);
    }
    // The next calls: each save loads back its own data, or neither was made.
    for (u8 i = 0; i < 2; ++i) {
        loadRequest();
        take();
        EXPECT_EQ(savedataLoad(names[i], false), kept ? kSavedataOk : kSavedataLoadNoData);
        if (kept) {
            EXPECT_EQ(std::memcmp(guest(kLoadBuf), pattern(100, i).data(), 100), 0);
        }
    }
    EXPECT_EQ(kt3test::namesIn(root_).size(), kept ? 2u : 0u);
}

// The commit's hook sees each write; these fail the one of a chosen file.
InjectedFault failWriteOf(const fs::path& path, const char* name) {
    // Only the last part of the path is compared, so the fault hits the chosen file in whatever
    // folder the commit is writing it.
    return path.filename() == name ? InjectedFault::Io : InjectedFault::None;
}
InjectedFault failDataWrite(CommitStep step, const fs::path& path) {
    return step == CommitStep::Write ? failWriteOf(path, "DATA.BIN") : InjectedFault::None;
}
InjectedFault failSfoWrite(CommitStep step, const fs::path& path) {
    return step == CommitStep::Write ? failWriteOf(path, "PARAM.SFO") : InjectedFault::None;
}

// A save that fails halfway must leave the old one complete. PARAM.SFO and DATA.BIN are failed in
// turn, since a commit that put one file in place before writing the other would mix old and new.
TEST_F(SavedataLoadSave, FailedWritesKeepThePreviousSave) {
    saveRequest();
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    const Bytes oldData = readFile(folder("KT2TEST000000") / "DATA.BIN");
    const Bytes oldSfo = readFile(folder("KT2TEST000000") / "PARAM.SFO");

    text(sd::kTitle, "Newer");
    std::memset(guest(kGuestData), 0x55, 100);
    take();
    // The code tells which file failed: a PARAM.SFO write gives kSavedataSaveAccess, a DATA.BIN
    // write kSavedataSaveNoSpace.
    setCommitFaultHookForTesting(failSfoWrite);
    EXPECT_EQ(savedataSave("0000", true), kSavedataSaveAccess);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "PARAM.SFO"), oldSfo);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), oldData);

    setCommitFaultHookForTesting(failDataWrite);
    // No further take() is needed: the copy still holds the newer request, because the failed save
    // did not use it up.
    EXPECT_EQ(savedataSave("0000", true), kSavedataSaveNoSpace);
    setCommitFaultHookForTesting(nullptr);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "PARAM.SFO"), oldSfo);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), oldData);
    // The failed commits must also have removed their temporary files from the folder.
    EXPECT_EQ(listing("KT2TEST000000"), (std::vector<std::string>{"DATA.BIN", "PARAM.SFO"}));
}

TEST_F(SavedataLoadSave, AnOverwriteNeedsRoomForTheWholeNewSave) {
    // The old save takes two clusters; the new one needs two, and the stick has one left.
    saveRequest();
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    const Bytes oldData = readFile(folder("KT2TEST000000") / "DATA.BIN");
    std::memset(guest(kGuestData), 0x55, 100);
    take();
    // 40000 bytes hold one 32768-byte cluster but not the two that the new save needs. The old
    // save's clusters do not count as room, since it has to stay until the new one is complete.
    setHostFreeBytesForTesting(40000);
    EXPECT_EQ(savedataSave("0000", true), kSavedataSaveNoSpace);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), oldData);
}

// DATA.BIN and ICON1.PMF are links to a file outside the save root. Following them would let a
// load read that file or a save overwrite it.
TEST_F(SavedataLoadSave, LinksInASaveFolderAreNeverFollowed) {
    const fs::path outside = temp_ / "outside.bin";
    writeFile(outside, pattern(100, 1));
    writeFile(folder("KT2TEST000000") / "PARAM.SFO", {});
    if (!kt3test::makeSymlink(outside, folder("KT2TEST000000") / "DATA.BIN")) {
        GTEST_SKIP() << "the host makes no symbolic links (wine has none)";
    }
    fs::create_symlink(outside, folder("KT2TEST000000") / "ICON1.PMF");

    // A load does not read through the link.
    loadRequest();
    take();
    // The folder itself is there, so the answer is that the file was not found, not that there is
    // no save.
    EXPECT_EQ(savedataLoad("0000", false), kSavedataLoadNotFound);

    // A save replaces the link it writes and leaves the other out; the outside file is untouched.
    block(1536);
    saveRequest();
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    EXPECT_EQ(readFile(outside), pattern(100, 1));
    // symlink_status looks at the entry itself. A plain status would follow a link to outside.bin
    // and report a regular file too.
    EXPECT_EQ(fs::symlink_status(folder("KT2TEST000000") / "DATA.BIN").type(),
              fs::file_type::regular);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"),
              Bytes(payload_.begin(), payload_.begin() + 100));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder("KT2TEST000000") / "ICON1.PMF")));
}

// Runs each failure through both kinds of load, which report most of them with different codes,
// and checks how far the load got by what it left in the data size.
TEST_F(SavedataLoadSave, LoadFailures) {
    saveRequest();
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    // Where the host makes no links (wine), the linked save is missing, which is refused alike.
    kt3test::makeSymlink(folder("KT2TEST000000"), folder("KT2TEST00LINK"));
    writeFile(folder("KT2TEST00BROKEN") / "DATA.BIN", pattern(10, 1));
    writeFile(folder("KT2TEST00BROKEN") / "PARAM.SFO", pattern(30, 1));

    struct Case {
        const char* what;
        std::string save, file;
        std::function<void(SavedataLoadSave&)> change;
        u32 loadCode, readWriteCode;
        // The test puts 0xAAAA in the field beforehand. If it is still there, the load stopped
        // before touching the size; 0 means the size was reset and no data delivered; 10 means the
        // data was already copied when PARAM.SFO proved unreadable.
        u32 dataSize;
    };
    auto none = [](SavedataLoadSave&) {};
    // The stored file has 100 bytes. A buffer of 99 is one byte short, and so is one that starts
    // 99 bytes before the end of guest memory, however large the request says it is.
    const Case cases[] = {
        {"missing save", "9999", "DATA.BIN", none, kSavedataLoadNoData, kSavedataRwNoData, 0xAAAA},
        {"linked save", "LINK", "DATA.BIN", none, kSavedataLoadNoData, kSavedataRwNoData, 0xAAAA},
        {"missing file", "0000", "NOPE.BIN", none, kSavedataLoadNotFound, kSavedataRwNotFound,
         0xAAAA},
        {"climbing file", "0000", "..", none, kSavedataLoadNotFound, kSavedataRwNotFound, 0xAAAA},
        {"buffer too small", "0000", "DATA.BIN",
         [](SavedataLoadSave& t) { t.field(sd::kDataBufSize, 99); }, kSavedataLoadBroken,
         kSavedataRwBroken, 0},
        {"buffer past guest memory", "0000", "DATA.BIN",
         [](SavedataLoadSave& t) { t.field(sd::kDataBuf, kRamEnd - 99); }, kSavedataLoadBroken,
         kSavedataRwBroken, 0},
        {"secure version 4", "0000", "DATA.BIN",
         [](SavedataLoadSave& t) { t.field(sd::kSecureVersion, 4); }, kSavedataLoadBadVersion,
         kSavedataLoadBadVersion, 0},
        {"damaged PARAM.SFO, data already copied", "BROKEN", "DATA.BIN", none, kSavedataLoadBroken,
         kSavedataRwBroken, 10},
    };
    for (const Case& c : cases) {
        for (const bool readWrite : {false, true}) {
            loadRequest(c.file);
            // Replaces the 0 from loadRequest(), which could not be told apart from a size that
            // the load reset.
            field(sd::kDataSize, 0xAAAA);
            c.change(*this);
            take();
            EXPECT_EQ(savedataLoad(c.save, readWrite), readWrite ? c.readWriteCode : c.loadCode)
                << c.what;
            EXPECT_EQ(copyWord(sd::kDataSize), c.dataSize) << c.what;
            EXPECT_NE(copyWord(sd::kBind), 1021u) << c.what;
        }
    }
    // Only the game name given: the empty folder name is no save, not the save-data root.
    writeFile(root_ / "DATA.BIN", pattern(4, 4));
    loadRequest();
    // With the 20-byte save name and the 13-byte game name both zeroed, the folder name is empty.
    // Joined to the root it would be the root itself, where the DATA.BIN just written is waiting
    // to be found.
    std::memset(guest(kBlock + sd::kSaveName), 0, 20);
    std::memset(guest(kBlock + sd::kGameName), 0, 13);
    take();
    EXPECT_EQ(savedataLoad("", false), kSavedataLoadNoData);
}

// An empty file name asks for no data, and the load still succeeds with the icons and texts. An
// icon larger than its buffer is cut to fit, unlike a data file, which is refused.
TEST_F(SavedataLoadSave, LoadWithoutDataFileAndCutIcons) {
    saveRequest();
    const Bytes icon = pattern(5000, 3);
    std::memcpy(guest(kIconBuf), icon.data(), icon.size());
    record(sd::kIcon0, kIconBuf, 5000, 5000);
    take();
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);

    loadRequest("");
    // Clears the bytes that the save was made from, so the comparison below cannot pass on what
    // was already in the buffer.
    std::memset(guest(kIconBuf), 0, 5000);
    // The stored icon has 5000 bytes and the buffer 4096, so the load copies the first 4096 and
    // reports that number as the size.
    record(sd::kIcon0, kIconBuf, 4096, 0);
    record(sd::kSnd0, kIconBuf + 8192, 100, 77); // no such file: untouched
    take();
    ASSERT_EQ(savedataLoad("0000", false), kSavedataOk);
    EXPECT_EQ(copyWord(sd::kDataSize), 0u);
    EXPECT_EQ(guest(kLoadBuf)[0], 0xEE);
    EXPECT_EQ(copyWord(sd::kIcon0 + sd::kRecordSize), 4096u);
    EXPECT_EQ(std::memcmp(guest(kIconBuf), icon.data(), 4096), 0);
    // The first byte past the stated buffer must keep the zero from the memset.
    EXPECT_EQ(guest(kIconBuf)[4096], 0);
    EXPECT_EQ(copyWord(sd::kSnd0 + sd::kRecordSize), 77u);
    EXPECT_EQ(copyWord(sd::kBind), 1021u);
}

} // namespace
