/*
 * Drives the save-data utility as a game would: the cases fill a guest request block, run it, and
 * check the result, the guest buffers and the files on the host. They share one set of blocks and
 * real save folders, so their order matters: autoSave creates the save that later cases load, list
 * and measure, listSave adds a second one, and deleteData removes both. Dialog cases pass a
 * callback that plays the player by setting the shared dialog state and calling update. Outcomes
 * go to recordCheck, and no case stops at a failed check.
 */
#include "runtime/utility/savedata_self_test.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "recompiler/param_sfo.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"

namespace kt2rt::utility {
namespace {

namespace fs = std::filesystem;
namespace sd = savedata;

// A 1x1 RGBA PNG of one opaque red pixel.
constexpr u8 kTestIcon[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
    0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
constexpr u32 kIconSize = sizeof(kTestIcon);
// Guards the byte table against a lost or added byte; the size is also what the saved and reloaded
// icon is compared with.
static_assert(kIconSize == 70);

// The two saves differ in size, 5000 and 1234 bytes, so that a load's dataSize tells which of them
// was read. Both fit the 8192-byte buffers.
constexpr u32 kDataBytes = 5000;
constexpr u32 kBufferSize = 8192;
constexpr u32 kListSaveBytes = 1234;
constexpr const char* kTitle = "Kestrada II";
constexpr const char* kDetail = "Troop K\nChapter 1";
// A save folder is the game name followed by the save name: KT2TEST00 and 0000 give KT2TEST000000.
constexpr const char* kFirstFolder = "KT2TEST000000";
constexpr const char* kSecondFolder = "KT2TEST000001";

// The request modes the cases use.
enum : s32 {
    // These repeat the numbers of SavedataMode and must stay equal to them.
    kAutoLoad = 0,
    kAutoSave = 1,
    kListLoad = 4,
    kListSave = 5,
    kSizes = 8,
    kList = 11,
    kFiles = 12,
    kReadDataSecure = 15,
    kWriteData = 18,
    kErase = 20,
    kDeleteData = 21,
    kGetSize = 22,
};

// Offsets in the LIST, FILES and size records.
constexpr u32 kListMaxCount = 0, kListResultCount = 4, kListEntries = 8;
// The offsets follow from the entry's layout: mode takes 4 bytes, ctime starts at 4, atime at 20,
// mtime at 36, and the name at 52.
constexpr u32 kListEntryMode = 0, kListEntryMtime = 36, kListEntryName = 52, kListEntrySize = 72;
constexpr u32 kFilesMaxSecure = 0, kFilesMaxNormal = 4, kFilesMaxSystem = 8;
constexpr u32 kFilesSecureCount = 12, kFilesNormalCount = 16, kFilesSystemCount = 20;
constexpr u32 kFilesSecure = 24, kFilesNormal = 28, kFilesSystem = 32;
// kFilesEntrySize is the offset of the size field inside an entry, not the entry's length. An
// array takes 400 bytes, five entries of 80, which matches the capacity of 5 that files() passes.
constexpr u32 kFilesEntrySize = 8, kFilesEntryName = 64, kFilesArrayBytes = 400;
// Four records share the 256-byte sizes block. The last word the cases read, at 200 + 36, ends at
// byte 240, so a longer record or a moved offset has to be checked against the block's end.
constexpr u32 kMsFreeAt = 0, kMsDataAt = 64, kUtilityDataAt = 160, kSizeInfoAt = 200;
constexpr u32 kClusterBytes = 0x8000;

// The guest blocks the cases share, taken in this order.
struct Blocks {
    u32 request, write, read, icon, iconRead, idList, fileList, sizes;
    u32 saveNames = 0; // the save-name list of the list cases
};

Blocks takeBlocks(Mem& mem) {
    Blocks b{};
    b.request = mem.alloc(1536);
    b.write = mem.alloc(kBufferSize);
    b.read = mem.alloc(kBufferSize);
    b.icon = mem.alloc(256);
    b.iconRead = mem.alloc(256);
    b.idList = mem.alloc(1024);
    b.fileList = mem.alloc(1024);
    b.sizes = mem.alloc(256);
    // The bytes run 3, 10, 17 and so on, and wrap at 256: i = 37 gives 262, stored as 6.
    // Neighbouring bytes differ, so a buffer left at zero or shifted by a byte fails the
    // round-trip check.
    for (u32 i = 0; i < kDataBytes; ++i) guestPointer(b.write)[i] = static_cast<u8>(7 * i + 3);
    std::memcpy(guestPointer(b.icon), kTestIcon, kIconSize);
    return b;
}

u32 word(u32 address) { return readGuestWord(address); }
// A string that cannot be read becomes "", which fails the comparison with an expected name
// instead of ending the run.
std::string text(u32 address, size_t width) { return readGuestString(address, width).value_or(""); }
bool sameBytes(u32 address, const void* bytes, size_t size) {
    return std::memcmp(guestPointer(address), bytes, size) == 0;
}

void expect(const char* label, u32 got, u32 want) { recordCheck(label, got == want, got, want); }
// A check that logs got 0 / want 0 when it fails.
void expectTrue(const char* label, bool passed) { recordCheck(label, passed, 0, 0); }
// One check of a result and a further condition: a wrong result logs the result, a failed
// condition 0 / 0.
void expectResultAnd(const char* label, u32 result, u32 want, bool condition) {
    if (result != want) {
        recordCheck(label, false, result, want);
    } else {
        recordCheck(label, condition, 0, 0);
    }
}

fs::path folderPath(const char* folder) { return saveFolderPath(folder); }

// The error-code overloads answer false for a missing file instead of throwing. ec is tested last
// because file_size sets it anew.
bool fileOfSize(const fs::path& path, u64 size) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec;
}
bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Keeps the guest blocks for the whole run. Cases refill the same request block, and whatever one
// leaves there stays until the next request is built.
class SavedataCases {
public:
    SavedataCases(const PspContext* context, Mem& mem)
        : c_(context), mem_(mem), b_(takeBlocks(mem)) {}

    // list expects exactly one save, so it runs before listSave adds 0001. files counts EXTRA.BIN,
    // so it stands between writeData, which makes that file, and erase, which removes it.
    void run() {
        autoSave();
        savedFiles();
        autoLoad();
        loadErrors();
        writeData();
        files();
        erase();
        list();
        sizes();
        getSize();
        listSave();
        listSaveCancelled();
        listLoad();
        deleteData();
    }

private:
    // Cases call this first and then set the extra fields their mode needs, such as titles, icon
    // records or list addresses.
    u32 request(s32 mode, const std::string& save, const std::string& file, u32 buf, u32 bufSize,
                u32 dataSize) {
        buildSavedataRequest(b_.request, mode, save, file, buf, bufSize, dataSize);
        return b_.request;
    }
    u32 field(u32 offset) const { return word(b_.request + offset); }
    void setField(u32 offset, u32 value) { writeGuestWord(b_.request + offset, value); }
    void setText(u32 offset, const std::string& value, size_t width) {
        writeGuestString(b_.request + offset, value, width);
    }
    // finish is given by the cases that open a dialog; the others leave it empty.
    u32 runRequest(const std::function<void()>& finish = {}) {
        return savedataStatusTests(c_, b_.request, finish);
    }
    void update() { callHle(c_, "sceUtility", kNidSavedataUpdate, {1}); }
    // The result has to be in the dialog state before update runs, since that call is what lets
    // the utility act on it. Checks after answer therefore see the next screen.
    void answer(s32 result) {
        dialogState().result = result;
        update();
    }

    void autoSave() {
        request(kAutoSave, "0000", "DATA.BIN", b_.write, kBufferSize, kDataBytes);
        setText(sd::kTitle, kTitle, sd::kTitleWidth);
        setText(sd::kSavedataTitle, "Self test save", sd::kTitleWidth);
        setText(sd::kDetail, kDetail, sd::kDetailWidth);
        setField(sd::kIcon0 + sd::kRecordBuf, b_.icon);
        // 256 is the buffer's room and 70 the icon's size. saveBytesNeeded refuses a record whose
        // size is larger than its room, so both must be set for a save.
        setField(sd::kIcon0 + sd::kRecordBufSize, 256);
        setField(sd::kIcon0 + sd::kRecordSize, kIconSize);
        expect("AUTOSAVE result", runRequest(), 0);
    }

    void savedFiles() {
        const fs::path folder = folderPath(kFirstFolder);
        // The exact size shows that the data is stored as it is, with no header or padding around
        // the 5000 bytes.
        expectTrue("DATA.BIN written plain", fileOfSize(folder / "DATA.BIN", kDataBytes));
        expectTrue("ICON0.PNG written", fileOfSize(folder / "ICON0.PNG", kIconSize));
        std::vector<u8> bytes;
        ParamSfo sfo;
        expectTrue("PARAM.SFO parses",
                   readWholeFile(folder / "PARAM.SFO", bytes) && parseParamSfo(bytes, sfo));
        const struct {
            const char* label;
            const char* key;
            const char* value;
        } keys[] = {
            {"SFO TITLE", "TITLE", kTitle},
            {"SFO SAVEDATA_TITLE", "SAVEDATA_TITLE", "Self test save"},
            {"SFO SAVEDATA_DETAIL", "SAVEDATA_DETAIL", kDetail},
            {"SFO SAVEDATA_DIRECTORY", "SAVEDATA_DIRECTORY", kFirstFolder},
            {"SFO CATEGORY", "CATEGORY", "MS"},
        };
        for (const auto& k : keys) expectTrue(k.label, sfo.getString(k.key) == k.value);
        const std::string list = sfo.getString("SAVEDATA_FILE_LIST");
        // recordSecureFile puts a name that is not listed yet in the first free entry, so a new
        // list has DATA.BIN at byte 0. Only those 8 bytes are compared; the check does not depend
        // on what follows them.
        expectTrue("SFO SAVEDATA_FILE_LIST has DATA.BIN",
                   list.size() >= 8 && list.compare(0, 8, "DATA.BIN") == 0);
    }

    void autoLoad() {
        // dataSize goes in as 0, so the 5000 expected below can only come from the load.
        request(kAutoLoad, "0000", "DATA.BIN", b_.read, kBufferSize, 0);
        setField(sd::kIcon0 + sd::kRecordBuf, b_.iconRead);
        // The record needs just a buffer and its room: loadFileRecord copies the smaller of 256
        // and the file's 70 bytes and writes that number into the size word.
        setField(sd::kIcon0 + sd::kRecordBufSize, 256);
        expect("AUTOLOAD result", runRequest(), 0);
        expect("AUTOLOAD dataSize", field(sd::kDataSize), kDataBytes);
        expectTrue("AUTOLOAD data round-trips",
                   sameBytes(b_.read, guestPointer(b_.write), kDataBytes));
        expectTrue("AUTOLOAD sfoParam.savedataTitle",
                   text(b_.request + sd::kSavedataTitle, 1024) == "Self test save");
        expect("AUTOLOAD bind", field(sd::kBind), 1021);
        expectTrue("AUTOLOAD icon0", field(sd::kIcon0 + sd::kRecordSize) == kIconSize &&
                                         sameBytes(b_.iconRead, kTestIcon, kIconSize));
    }

    void loadErrors() {
        // The rows follow the order of savedataLoad's checks: save 9999 has no folder, NOPE.BIN is
        // not in the folder of 0000, and 5000 bytes do not fit a buffer of 100. The second row
        // meets the same missing folder as the first but expects the code of the read and write
        // modes.
        const struct {
            const char* label;
            s32 mode;
            const char* save;
            const char* file;
            u32 bufSize;
            u32 want;
        } cases[] = {
            {"AUTOLOAD missing -> LOAD_NO_DATA", kAutoLoad, "9999", "DATA.BIN", kBufferSize,
             kSavedataLoadNoData},
            {"READDATASECURE missing -> RW_NO_DATA", kReadDataSecure, "9999", "DATA.BIN",
             kBufferSize, kSavedataRwNoData},
            {"AUTOLOAD missing file", kAutoLoad, "0000", "NOPE.BIN", kBufferSize,
             kSavedataLoadNotFound},
            {"AUTOLOAD buffer too small", kAutoLoad, "0000", "DATA.BIN", 100, kSavedataLoadBroken},
        };
        for (const auto& k : cases) {
            request(k.mode, k.save, k.file, b_.read, k.bufSize, 0);
            expect(k.label, runRequest(), k.want);
        }
    }

    void writeData() {
        // Written by a mode that is not secure, so the name stays out of SAVEDATA_FILE_LIST and
        // files() can expect it among the normal files.
        request(kWriteData, "0000", "EXTRA.BIN", b_.write, kBufferSize, 100);
        expect("WRITEDATA result", runRequest(), 0);
    }

    void files() {
        // One block holds the three arrays back to back: secure at 0, normal at 400, system at
        // 800.
        const u32 entries = mem_.alloc(3 * kFilesArrayBytes);
        const u32 r = b_.fileList;
        request(kFiles, "0000", "", 0, 0, 0);
        writeGuestWord(r + kFilesMaxSecure, 5);
        writeGuestWord(r + kFilesMaxNormal, 5);
        writeGuestWord(r + kFilesMaxSystem, 5);
        writeGuestWord(r + kFilesSecure, entries);
        writeGuestWord(r + kFilesNormal, entries + kFilesArrayBytes);
        writeGuestWord(r + kFilesSystem, entries + 2 * kFilesArrayBytes);
        setField(sd::kFileList, r);
        expect("FILES result", runRequest(), 0);
        u64 size = 0;
        // FILES writes the size as two words, low one first; the copy takes them together as one
        // 64-bit number.
        std::memcpy(&size, guestPointer(entries + kFilesEntrySize), 8);
        const u32 secure = word(r + kFilesSecureCount);
        recordCheck("FILES secure entry",
                    secure == 1 && text(entries + kFilesEntryName, 16) == "DATA.BIN" &&
                        size == kDataBytes,
                    secure, 1);
        const u32 normal = word(r + kFilesNormalCount);
        recordCheck("FILES normal entry",
                    normal == 1 &&
                        text(entries + kFilesArrayBytes + kFilesEntryName, 16) == "EXTRA.BIN",
                    normal, 1);
        expect("FILES system entries (ICON0, PARAM.SFO)", word(r + kFilesSystemCount), 2);
    }

    void erase() {
        request(kErase, "0000", "EXTRA.BIN", 0, 0, 0);
        const u32 result = runRequest();
        // A result of 0 is not enough; the file must also be gone from the folder.
        expectResultAnd("ERASE", result, 0, !pathExists(folderPath(kFirstFolder) / "EXTRA.BIN"));
    }

    void list() {
        const u32 entries = mem_.alloc(4 * kListEntrySize);
        const u32 r = b_.idList;
        request(kList, "<>", "", 0, 0, 0);
        // Room for four entries, so a count of 1 comes from the name pattern and not from a full
        // array.
        writeGuestWord(r + kListMaxCount, 4);
        writeGuestWord(r + kListEntries, entries);
        setField(sd::kIdList, r);
        const u32 result = runRequest();
        const u32 count = word(r + kListResultCount);
        recordCheck("LIST finds 0000",
                    result == 0 && count == 1 && text(entries + kListEntryName, 20) == "0000",
                    count, 1);
        u16 year = 0;
        // The year is the first halfword of the date record. It gets a lower bound because the
        // real date changes from run to run.
        std::memcpy(&year, guestPointer(entries + kListEntryMtime), 2);
        expectTrue("LIST entry mode/mtime",
                   word(entries + kListEntryMode) == 0x11FF && year >= 2024);
    }

    void sizes() {
        const u32 msFree = b_.sizes + kMsFreeAt;
        const u32 msData = b_.sizes + kMsDataAt;
        const u32 utilityData = b_.sizes + kUtilityDataAt;
        request(kSizes, "0000", "DATA.BIN", b_.write, kBufferSize, kDataBytes);
        setField(sd::kMsFree, msFree);
        setField(sd::kMsData, msData);
        // The record names the save to measure: the game name at 0 and the save name at 16.
        writeGuestString(msData, "KT2TEST00", sd::kGameNameWidth);
        writeGuestString(msData + 16, "0000", sd::kSaveNameWidth);
        setField(sd::kUtilityData, utilityData);
        expect("SIZES result", runRequest(), 0);
        expectTrue("SIZES msFree", word(msFree) == kClusterBytes && word(msFree + 8) > 0);
        const u32 used = word(msData + 36);
        // DATA.BIN, ICON0.PNG and PARAM.SFO take at least one cluster each, since a started
        // cluster counts whole. The check is a minimum, so further clusters do not fail it.
        recordCheck("SIZES msData clusters", used >= 3, used, 3);
        expect("SIZES utilityData clusters", word(utilityData), 3);
        logMessage(kLogInfo, "TEST",
                   "SIZES: free %u KB \"%.8s\", used %u KB \"%.8s\", needed %u KB \"%.8s\"",
                   word(msFree + 8), text(msFree + 12, 8).c_str(), word(msData + 40),
                   text(msData + 44, 8).c_str(), word(utilityData + 4),
                   text(utilityData + 8, 8).c_str());
    }

    void getSize() {
        const u32 entry = mem_.alloc(32);
        const u32 info = b_.sizes + kSizeInfoAt;
        const u64 planned = kDataBytes;
        // An entry is a 64-bit size followed by a 16-byte name, 24 bytes of the 32 allocated.
        std::memcpy(guestPointer(entry), &planned, 8);
        writeGuestString(entry + 8, "DATA.BIN", 16);
        request(kGetSize, "0000", "", 0, 0, 0);
        writeGuestWord(info + 0, 1);
        writeGuestWord(info + 8, entry);
        setField(sd::kSizeInfo, info);
        const u32 result = runRequest();
        recordCheck("GETSIZE",
                    result == 0 && word(info + 16) == kClusterBytes && word(info + 36) == 0, result,
                    0);
    }

    // The player saves into the empty second slot.
    void finishListSave() {
        // A reference, so it shows each new screen after update or answer. The first update has to
        // come before the checks, as it brings up the list they look at.
        DialogOverlayState& d = dialogState();
        update();
        recordCheck("LISTSAVE shows 2 slots",
                    d.kind == kDialogKindSaveList && d.entries.size() == 2,
                    static_cast<u32>(d.entries.size()), 2);
        // The count is tested again before indexing, because the failed check above would not stop
        // the case.
        expectTrue("LISTSAVE slot states",
                   d.entries.size() == 2 && d.entries[0].exists && !d.entries[1].exists);
        // Slot 1 is the second name of the list, 0001, which has no save yet, so the next screen
        // is the completion message and not a question about overwriting.
        d.selection = 1;
        answer(kDialogResultSelect);
        expectTrue("LISTSAVE completion message", d.kind == kDialogKindMessage);
        answer(kDialogResultOk);
    }

    void listSave() {
        // Names lie 20 bytes apart, the width of the save-name field; 80 bytes have room for four,
        // and two are filled.
        b_.saveNames = mem_.alloc(80);
        writeGuestString(b_.saveNames, "0000", 20);
        writeGuestString(b_.saveNames + 20, "0001", 20);
        // The request itself names 0000. The 0001 checked afterwards can therefore only come from
        // the chosen slot, whose name savedataSave writes back.
        request(kListSave, "0000", "DATA.BIN", b_.write, kBufferSize, kListSaveBytes);
        setText(sd::kTitle, kTitle, sd::kTitleWidth);
        setText(sd::kSavedataTitle, "Slot two", sd::kTitleWidth);
        setField(sd::kSaveNameList, b_.saveNames);
        const u32 result = runRequest([this] { finishListSave(); });
        expectResultAnd("LISTSAVE saved into 0001", result, 0,
                        text(b_.request + sd::kSaveName, sd::kSaveNameWidth) == "0001");
        expectTrue("LISTSAVE file exists", isRegularFile(folderPath(kSecondFolder) / "DATA.BIN"));
    }

    // The player picks the occupied slot, declines to overwrite it and backs out.
    void finishListSaveCancelled() {
        DialogOverlayState& d = dialogState();
        update();
        // Slot 0 is 0000, which autoSave filled, so choosing it leads to the overwrite question.
        d.selection = 0;
        answer(kDialogResultSelect);
        expectTrue("overwrite confirmation defaults to No",
                   d.kind == kDialogKindQuestion && !d.yesSelected);
        answer(kDialogResultNo);
        expectTrue("No returns to the list", d.kind == kDialogKindSaveList);
        // Backing out of the list ends the request with kSavedataCancelled, which is 1. Nothing is
        // saved, so 0001 stays the newest for listLoad.
        answer(kDialogResultBack);
    }

    void listSaveCancelled() {
        // The block stays as the previous case left it, the save name written back included.
        expect("LISTSAVE cancelled -> result 1", runRequest([this] { finishListSaveCancelled(); }),
               1);
    }

    // The player loads the slot the dialog focuses, the one saved last.
    void finishListLoad() {
        DialogOverlayState& d = dialogState();
        update();
        expect("LISTLOAD focus LATEST picks newest slot", static_cast<u32>(d.selection), 1);
        // The first answer picks the focused slot and the second closes the message that follows.
        answer(kDialogResultSelect);
        answer(kDialogResultOk);
    }

    void listLoad() {
        request(kListLoad, "0000", "DATA.BIN", b_.read, kBufferSize, 0);
        setField(sd::kSaveNameList, b_.saveNames);
        setField(sd::kFocus, 3);
        // Clears what autoLoad left in the shared read buffer. The request again names 0000, so
        // both the name 0001 and the size 1234 show that the dialog's slot was loaded.
        std::memset(guestPointer(b_.read), 0, kBufferSize);
        const u32 result = runRequest([this] { finishListLoad(); });
        const u32 size = field(sd::kDataSize);
        recordCheck("LISTLOAD loads 0001",
                    result == 0 && size == kListSaveBytes &&
                        text(b_.request + sd::kSaveName, sd::kSaveNameWidth) == "0001",
                    size, kListSaveBytes);
    }

    // Leaves neither folder behind, which the next run needs: list expects one save and
    // finishListSave an empty second slot. The repeated delete of 0000 checks the code for a
    // folder that is already gone.
    void deleteData() {
        request(kDeleteData, "0001", "", 0, 0, 0);
        expect("DELETEDATA 0001", runRequest(), 0);
        request(kDeleteData, "0000", "", 0, 0, 0);
        const u32 result = runRequest();
        recordCheck("DELETEDATA 0000", result == 0 && !pathExists(folderPath(kFirstFolder)), result,
                    0);
        request(kDeleteData, "0000", "", 0, 0, 0);
        expect("DELETEDATA missing", runRequest(), kSavedataRwNoData);
    }

    const PspContext* c_;
    Mem& mem_;
    Blocks b_;
};

} // namespace

// The temporary lives until run returns, as the dialog callbacks need: they capture its address.
void savedataTests(const PspContext* context, Mem& mem) { SavedataCases(context, mem).run(); }

} // namespace kt2rt::utility
