#include "runtime/utility/save_commit.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/io/file_io.h"
#include "runtime/io/io_calls_nids.h"
#include "runtime/io/io_testing.h"
#include "runtime/utility/savedata_erase.h"
#include "save_commit_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

constexpr CommitStep kSteps[] = {CommitStep::Write, CommitStep::Sync, CommitStep::Chmod,
                                 CommitStep::Rename, CommitStep::Exchange};
const char* stepName(CommitStep s) {
    static const char* const names[] = {"write", "sync", "chmod", "rename", "exchange"};
    return names[static_cast<int>(s)];
}

// The hook: counts the calls of each step and fails the chosen one.
struct Injection {
    int counts[5] = {};
    CommitStep step = CommitStep::Write;
    int failAt = 0; // 1-based; 0 fails nothing
    InjectedFault fault = InjectedFault::None;
    std::vector<std::pair<CommitStep, fs::path>> trace;
};
Injection gInjection;

InjectedFault injectFault(CommitStep step, const fs::path& path) {
    gInjection.trace.emplace_back(step, path);
    const int n = ++gInjection.counts[static_cast<int>(step)];
    return step == gInjection.step && n == gInjection.failAt ? gInjection.fault
                                                             : InjectedFault::None;
}

class SaveCommit : public SaveCommitTest {
protected:
    void SetUp() override {
        SaveCommitTest::SetUp();
        gInjection = {};
        setCommitFaultHookForTesting(injectFault);
    }
    void TearDown() override {
        setCommitFaultHookForTesting(nullptr);
        SaveCommitTest::TearDown();
    }
    // Leftovers the listings show after a touch of the root and the folder, and those still on disk.
    int leftoversAfterTouch() {
        int listed = 0;
        for (const fs::path& dir : {root_, folder(kFolder)}) {
            for (const DirEntry& e : listDirectory(dir)) listed += isTemporaryName(e.name);
        }
        EXPECT_EQ(leftoversOnDisk(), std::vector<std::string>{});
        return listed;
    }
};

struct Operation {
    const char* what;
    std::function<void(SaveCommit&)> setUp; // the folder before and the request
    std::function<bool()> run;              // true when it reports success
};

TEST_F(SaveCommit, EveryFailingStepLeavesTheOldFolderOrTheNewOne) {
    prepare();
    const Operation operations[] = {
        {"save over a save",
         [](SaveCommit& t) {
             t.restore(t.old_);
             t.saveRequest(2, "New");
         },
         [] { return savedataSave("0000", true) == kSavedataOk; }},
        {"new save",
         [](SaveCommit& t) {
             fs::remove_all(t.folder(kFolder));
             t.saveRequest(2, "New");
         },
         [] { return savedataSave("0000", true) == kSavedataOk; }},
        {"erase",
         [](SaveCommit& t) {
             t.restore(t.old_);
             t.saveRequest(2, "New");
         },
         [] { return savedataErase() == kSavedataOk; }},
        {"delete",
         [](SaveCommit& t) {
             t.restore(t.old_);
             t.saveRequest(2, "New");
         },
         [] { return deleteSaveFolder(kFolder); }},
    };
    Outcomes total;
    for (const Operation& op : operations) {
        op.setUp(*this);
        const FolderImage before = image();
        gInjection = {};
        ASSERT_TRUE(op.run()) << op.what;
        const FolderImage after = image();
        ASSERT_NE(before, after) << op.what;
        const Injection counted = gInjection;
        for (const CommitStep step : kSteps) {
            for (int n = 1; n <= counted.counts[static_cast<int>(step)]; ++n) {
                for (const InjectedFault fault : {InjectedFault::NoSpace, InjectedFault::Io}) {
                    op.setUp(*this);
                    gInjection = {};
                    gInjection.step = step;
                    gInjection.failAt = n;
                    gInjection.fault = fault;
                    const bool ok = op.run();
                    const FolderImage now = image();
                    SCOPED_TRACE(std::string(op.what) + ", " + stepName(step) + " " +
                                 std::to_string(n) +
                                 (fault == InjectedFault::Io ? " EIO" : " ENOSPC"));
                    ++total.runs;
                    if (now == before) ++total.oldWhole;
                    else if (now == after) ++total.newWhole;
                    else ++total.mixed;
                    EXPECT_EQ(now, ok ? after : before);
                    total.leftoversListed += leftoversAfterTouch() > 0;
                }
            }
        }
    }
    total.print("failures injected");
    EXPECT_EQ(total.mixed, 0);
    EXPECT_EQ(total.leftoversListed, 0);
    EXPECT_GT(total.runs, 40);
}

TEST_F(SaveCommit, FailuresAreReportedWithTheSaveCodes) {
    prepare();
    struct Case {
        CommitStep step;
        int failAt;
        InjectedFault fault;
        u32 result;
    };
    // Writes in order: PARAM.SFO, DATA.BIN, ICON0.PNG (each file's data in one write).
    const Case cases[] = {
        {CommitStep::Write, 1, InjectedFault::Io, kSavedataSaveAccess},
        {CommitStep::Write, 2, InjectedFault::Io, kSavedataSaveNoSpace}, // the data file
        {CommitStep::Write, 3, InjectedFault::NoSpace, kSavedataSaveNoSpace},
        {CommitStep::Write, 3, InjectedFault::Io, kSavedataSaveAccess}, // the icon counts too
        {CommitStep::Chmod, 1, InjectedFault::Io, kSavedataSaveAccess},
        {CommitStep::Sync, 4, InjectedFault::Io, kSavedataSaveAccess}, // the staging folder
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.step == CommitStep::Chmod) continue; // Windows files have no mode bits to carry over
#endif
        restore(old_);
        saveRequest(2, "New");
        gInjection = {};
        gInjection.step = c.step;
        gInjection.failAt = c.failAt;
        gInjection.fault = c.fault;
        EXPECT_EQ(savedataSave("0000", true), c.result) << stepName(c.step) << " " << c.failAt;
        EXPECT_EQ(image(), old_);
    }
}

TEST_F(SaveCommit, NewFilesAndTheirFolderAreSyncedBeforeTheSwitch) {
    prepare();
    saveRequest(2, "New");
    gInjection = {};
    ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
    const auto& trace = gInjection.trace;
    // The switch: the exchange, or the rename that moves the staging folder in.
    size_t switchAt = trace.size();
    for (size_t i = 0; i < trace.size() && switchAt == trace.size(); ++i) {
        const bool movesIn =
            trace[i].first == CommitStep::Rename && trace[i].second == folder(kFolder);
        if (trace[i].first == CommitStep::Exchange || movesIn) switchAt = i;
    }
    ASSERT_LT(switchAt, trace.size());
    std::set<fs::path> written;
    std::set<fs::path> synced;
    for (size_t i = 0; i < switchAt; ++i) {
        if (trace[i].first == CommitStep::Write) written.insert(trace[i].second);
        if (trace[i].first == CommitStep::Sync) synced.insert(trace[i].second);
    }
    EXPECT_EQ(written.size(), 3u); // PARAM.SFO, DATA.BIN, ICON0.PNG
    for (const fs::path& file : written) {
        EXPECT_EQ(synced.count(file), 1u) << file;
        EXPECT_EQ(synced.count(file.parent_path()), 1u) << file;
    }
    bool parentSynced = false;
    for (size_t i = switchAt + 1; i < trace.size(); ++i) {
        parentSynced |= trace[i].first == CommitStep::Sync && trace[i].second == root_;
    }
    EXPECT_TRUE(parentSynced);
}

TEST_F(SaveCommit, TheLaterOfTwoFilesOfOneNameWins) {
    const Bytes first = pattern(40, 1), other = pattern(30, 2), later = pattern(20, 3);
    const std::vector<SaveFileImage> files = {{"DATA.BIN", first.data(), first.size()},
                                              {"OTHER.BIN", other.data(), other.size()},
                                              {"DATA.BIN", later.data(), later.size()}};
    const FolderImage expected = {{"DATA.BIN", later}, {"OTHER.BIN", other}};
    // Into a new folder, then over the folder that now has the name.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(commitSaveFolder(folder(kFolder), files, {})) << pass;
        EXPECT_EQ(image(), expected) << pass;
    }
}

TEST_F(SaveCommit, LeftoversAreHiddenAndSweptAtTheNextTouch) {
    prepare();
    // What earlier runs left: a temporary of the old file writer, a staging folder, and the copy
    // of another save that a cut-short switch set aside.
    writeFile(folder(kFolder) / "DATA.BIN.tmp-4321-0", pattern(50000, 3));
    writeFile(folder(std::string(kFolder) + ".tmp-4321-1") / "DATA.BIN", pattern(10, 4));
    writeFile(folder("KT2TEST000001.tmp-4321-2.old") / "PARAM.SFO", pattern(10, 5));
    const FolderImage setAside = imageOf(folder("KT2TEST000001.tmp-4321-2.old"));

    // The memory stick's own listing never shows them.
    std::vector<kt2rt::io::HostEntry> entries;
    for (const fs::path& dir : {root_, folder(kFolder)}) {
        ASSERT_TRUE(kt2rt::io::listHostFolder(dir, &entries));
        for (const auto& e : entries) EXPECT_FALSE(isTemporaryName(e.name)) << e.name;
    }
    // Touching the save (here its space) sweeps them; the set-aside copy is put back.
    const u64 free = memstickFreeBytes();
    EXPECT_GT(free, 0u);
    EXPECT_EQ(listDirectory(folder(kFolder)).size(), 4u);
    EXPECT_EQ(leftoversOnDisk(), std::vector<std::string>{});
    EXPECT_EQ(image(), old_);
    EXPECT_EQ(imageOf(folder("KT2TEST000001")), setAside);
}

// A host without a folder exchange, killed between the save's two renames: the hook answers
// every exchange as unsupported and, when the new folder is about to move in (the old one already
// set aside), photographs the stick as the kill leaves it.
struct KillBetweenRenames {
    fs::path stick, photo, folder;
    bool taken = false;
    bool movedIn = false;
};
KillBetweenRenames gKill;

InjectedFault noExchangeKilledBeforeMoveIn(CommitStep step, const fs::path& path) {
    if (step == CommitStep::Exchange) return InjectedFault::Unsupported;
    if (step == CommitStep::Rename && path == gKill.folder && !gKill.taken) {
        fs::copy(gKill.stick, gKill.photo, fs::copy_options::recursive);
        gKill.taken = true;
    }
    return InjectedFault::None;
}

// The same host, the photograph taken once the new folder has moved in, as the parent is synced:
// the old one is still there, set aside.
InjectedFault noExchangeKilledAfterMoveIn(CommitStep step, const fs::path& path) {
    if (step == CommitStep::Exchange) return InjectedFault::Unsupported;
    if (step == CommitStep::Rename && path == gKill.folder) gKill.movedIn = true;
    if (step == CommitStep::Sync && gKill.movedIn && !gKill.taken) {
        fs::copy(gKill.stick, gKill.photo, fs::copy_options::recursive);
        gKill.taken = true;
    }
    return InjectedFault::None;
}

class SaveKilledBetweenRenames : public SaveCommit {
protected:
    static constexpr u32 kText = 0x08980000;
    static constexpr u32 kGameBytes = 0x08990000;
    static constexpr u32 kLoaded = 0x089A0000;

    // The new save over the old one, and the stick then put back as the kill left it: no folder
    // of the save's name, only the set-aside old one and the new one's staging folder.
    void killBetweenTheRenames() {
        prepare();
        gKill = {root_, temp_ / "killed", folder(kFolder)};
        setCommitFaultHookForTesting(noExchangeKilledBeforeMoveIn);
        saveRequest(2, "New");
        ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
        setCommitFaultHookForTesting(nullptr);
        ASSERT_TRUE(gKill.taken);
        fs::remove_all(root_);
        fs::rename(gKill.photo, root_);
        ASSERT_FALSE(fs::exists(folder(kFolder)));
        ASSERT_EQ(leftoversOnDisk().size(), 3u); // with the new folder's mark of the old one
    }
    static s32 io(u32 nid, std::initializer_list<u32> args) {
        const kt2rt::HleFunction* row = kt2rt::findHleFunction("IoFileMgrForUser", nid);
        EXPECT_NE(row, nullptr) << std::hex << nid;
        PspContext c{};
        u32 reg = 4;
        for (const u32 a : args) c.r[reg++] = a;
        if (row) row->handler(&c);
        return static_cast<s32>(c.r[2]);
    }
    static u32 guestPath(const std::string& path) {
        kt2rt::writeGuestString(kText, path, 0x1000);
        return kText;
    }
    // What a game does that finds no save: makes the folder and writes a file of its own there.
    void gameWritesItsOwnFolder(const Bytes& bytes) {
        const std::string dir = std::string("ms0:/PSP/SAVEDATA/") + kFolder;
        EXPECT_EQ(io(kIoMkdir, {guestPath(dir), 0777}), 0);
        const s32 fd = io(kIoOpen, {guestPath(dir + "/GAME.BIN"),
                                    kt2rt::io::kOpenWrite | kt2rt::io::kOpenCreate, 0777});
        ASSERT_GE(fd, 0);
        std::memcpy(guest(kGameBytes), bytes.data(), bytes.size());
        EXPECT_EQ(io(kIoWrite, {u32(fd), kGameBytes, u32(bytes.size())}), s32(bytes.size()));
        EXPECT_EQ(io(kIoClose, {u32(fd)}), 0);
    }
    // The names the game's own listing of the save-data root shows.
    static std::vector<std::string> gameListing() {
        std::vector<std::string> names;
        const s32 dir = io(kIoDopen, {guestPath("ms0:/PSP/SAVEDATA")});
        EXPECT_GE(dir, 0);
        constexpr u32 kDirent = kText + 0x1000;
        while (io(kIoDread, {u32(dir), kDirent}) > 0)
            names.push_back(reinterpret_cast<const char*>(guest(kDirent + 88))); // d_name
        io(kIoDclose, {u32(dir)});
        return names;
    }
    u32 load() {
        block(1536);
        names("KT2TEST00", "0000", "DATA.BIN");
        data(kLoaded, {}, 0x10000, 0);
        take();
        return savedataLoad("0000", false);
    }
};

TEST_F(SaveKilledBetweenRenames, TheOldSaveIsBackBeforeTheGameLooks) {
    ASSERT_NO_FATAL_FAILURE(killBetweenTheRenames());
    kt2rt::utility::sweepSaveDataAtMount(); // as the runtime's start does, before any guest code
    EXPECT_EQ(image(), old_);

    const Bytes own = pattern(500, 7);
    gameWritesItsOwnFolder(own);
    ASSERT_EQ(load(), kSavedataOk);
    EXPECT_EQ(copyWord(sd::kDataSize), 61000u);
    EXPECT_EQ(Bytes(guest(kLoaded), guest(kLoaded) + 61000), old_.at("DATA.BIN"));
    EXPECT_EQ(readRequestString(sd::kTitle, 128), "Old");
    FolderImage expected = old_;
    expected["GAME.BIN"] = own;
    EXPECT_EQ(image(), expected);
    EXPECT_EQ(leftoversOnDisk(), std::vector<std::string>{});
    kt2rt::io::resetIoForTesting();
}

// When the name is taken before the sweep comes (here the game made the folder first), the old
// save is kept out of the game's sight and the log says where, once.
TEST_F(SaveKilledBetweenRenames, ASetAsideSaveWhoseNameIsTakenIsKeptAndLogged) {
    ASSERT_NO_FATAL_FAILURE(killBetweenTheRenames());
    const Bytes own = pattern(500, 7);
    gameWritesItsOwnFolder(own);
    watchLog(std::string("kept ") + kFolder + ", set aside by a save that was cut short, as ");
    EXPECT_EQ(load(), kSavedataLoadNotFound); // the game's folder has no DATA.BIN
    EXPECT_EQ(logHits(), 1u);
    EXPECT_EQ(image(), (FolderImage{{"GAME.BIN", own}}));

    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(root_)) {
        if (e.path().filename() != kFolder) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(isTemporaryName(kept[0].filename().string())) << kept[0];
    EXPECT_EQ(imageOf(kept[0]), old_);
    EXPECT_EQ(gameListing(), (std::vector<std::string>{".", "..", kFolder}));
    // Later sweeps leave it where it is and say nothing more.
    kt2rt::utility::sweepSaveDataAtMount();
    EXPECT_EQ(load(), kSavedataLoadNotFound);
    EXPECT_EQ(logHits(), 1u);
    EXPECT_EQ(imageOf(kept[0]), old_);
    kt2rt::io::resetIoForTesting();
}

// Killed once the new save is in place, before or while the old one is removed: the next start
// removes what is left of the old one (the new folder holds its mark), without a word, and the
// save is the new one.
TEST_F(SaveKilledBetweenRenames, AKillAfterTheNewSaveMovedInLeavesNoCopy) {
    for (const bool halfRemoved : {false, true}) {
        SCOPED_TRACE(halfRemoved ? "killed while removing the old save" : "killed before it");
        fs::remove_all(root_);
        fs::create_directories(root_);
        prepare();
        gKill = {root_, temp_ / "killed", folder(kFolder)};
        setCommitFaultHookForTesting(noExchangeKilledAfterMoveIn);
        saveRequest(2, "New");
        ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
        setCommitFaultHookForTesting(nullptr);
        ASSERT_TRUE(gKill.taken);
        EXPECT_EQ(leftoversOnDisk(), std::vector<std::string>{});
        fs::remove_all(root_);
        fs::rename(gKill.photo, root_);
        const std::vector<std::string> left = leftoversOnDisk(); // the old save and its mark
        ASSERT_EQ(left.size(), 2u);
        if (halfRemoved) fs::remove(root_ / left[0] / "DATA.BIN");

        watchLog("set aside by a save that was cut short");
        kt2rt::utility::sweepSaveDataAtMount();
        ASSERT_EQ(load(), kSavedataOk);
        EXPECT_EQ(Bytes(guest(kLoaded), guest(kLoaded) + 61000), new_.at("DATA.BIN"));
        EXPECT_EQ(readRequestString(sd::kTitle, 128), "New");
        EXPECT_EQ(image(), new_);
        EXPECT_EQ(leftoversOnDisk(), std::vector<std::string>{});
        EXPECT_EQ(logHits(), 0u);
    }
}

} // namespace
