// LIST record := maxCount:u32 resultCount:u32 entries:u32 -> entry[maxCount]
//   entry (72) := mode:u32 (0x11FF) ctime atime mtime (16-byte date records) saveName[20]
// FILES record := maxSecure maxNormal maxSystem secureCount normalCount systemCount (u32 each)
//                 secureEntries normalEntries systemEntries (guest addresses)
//   entry (80) := mode:u32 (0x21FF) 0:u32 size:u64 ctime atime mtime name[16] (15 bytes and NUL)

#include "runtime/utility/savedata_list_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"

namespace kt2rt::utility {
namespace fs = std::filesystem;
namespace sd = savedata;
namespace {

// The sizes are the sums of the fields: three words make 12 and nine make 36; a LIST entry is 4 +
// 3 * 16 + 20 = 72 bytes, a FILES entry 4 + 4 + 8 + 3 * 16 + 16 = 80.
constexpr u32 kListRecordSize = 12;
constexpr u32 kListEntrySize = 72;
constexpr u32 kFilesRecordSize = 36;
constexpr u32 kFilesEntrySize = 80;
constexpr u32 kFolderMode = 0x11FF;
constexpr u32 kFileMode = 0x21FF;

constexpr const char* kSystemFiles[] = {"ICON0.PNG", "ICON1.PMF", "PIC1.PNG", "SND0.AT3",
                                        "PARAM.SFO"};

// The values index the FILES record's three groups of words: class c has its capacity at 4 * c,
// its count at 12 + 4 * c and its array address at 24 + 4 * c. Reordering them would swap the
// game's arrays.
enum FileClass { kSecure, kNormal, kSystem, kClassCount };
// Capacities above these are refused when the class has an array.
constexpr u32 kMaxPerClass[kClassCount] = {99, 8192, 5};

// Fills 48 bytes in the order ctime, atime, mtime. LIST starts them at 4 and FILES at 16, so they
// end where the entry's name begins, at 52 and 64.
void writeTimes(u32 address, const DirEntry& e) {
    writeGuestDateTime(address, e.creationTime);
    writeGuestDateTime(address + 16, e.accessTime);
    writeGuestDateTime(address + 32, e.writeTime);
}

bool hasLowerCase(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// System names are tested first, so a name that is also in the save's secure list still counts as
// a system file. The comparison is exact, case included.
FileClass classOf(const std::string& name, const std::vector<std::string>& secureNames) {
    if (std::find(std::begin(kSystemFiles), std::end(kSystemFiles), name) !=
        std::end(kSystemFiles)) {
        return kSystem;
    }
    if (std::find(secureNames.begin(), secureNames.end(), name) != secureNames.end())
        return kSecure;
    return kNormal;
}

} // namespace

void savedataList() {
    const SavedataRequest& r = savedataRequest();
    // word answers 0 for a field outside the block, so a 1480-byte request, which ends before
    // offset 1524, returns here with nothing written.
    const u32 idList = r.word(sd::kIdList);
    if (!r.holds(sd::kIdList, 4) || idList == 0 || !isValidGuestRange(idList, kListRecordSize))
        return;
    const u32 maxCount = readGuestWord(idList);
    const u32 entries = readGuestWord(idList + 8);

    const std::string gameName = readRequestString(sd::kGameName, sd::kGameNameWidth);
    const std::string saveField = readRequestString(sd::kSaveName, sd::kSaveNameWidth);
    // The game name always leads the pattern: KT2TEST00 with "<>" gives "KT2TEST00*", and with
    // "0000" it matches that one folder. An empty save field leaves the bare game name.
    const std::string pattern = gameName + (saveField == "<>" ? "*" : saveField);
    const fs::path root = saveDataRoot();
    u32 count = 0;
    for (const DirEntry& folder : listDirectory(root)) {
        if (count >= maxCount) break;
        if (!folder.isDirectory || !matchWildcard(folder.name, pattern)) continue;
        // count moves on only after an entry is written, so skipped folders leave no gaps: the
        // third match goes to entries + 144.
        const u32 e = entries + kListEntrySize * count;
        // The first entry outside guest memory ends the list, so the count stored below covers
        // just the entries written.
        if (!isValidGuestRange(e, kListEntrySize)) break;
        // The dates are those of the save's PARAM.SFO; the folder's own stand in when that file's
        // attributes cannot be read.
        DirEntry times = folder;
        DirEntry sfo;
        if (readEntryAttributes(saveEntryPath(saveEntryPath(root, folder.name), "PARAM.SFO"),
                                sfo)) {
            times = sfo;
        }
        writeGuestWord(e, kFolderMode);
        writeTimes(e + 4, times);
        // A pattern with wildcards in the game name can match a shorter folder name.
        const std::string saveName =
            folder.name.size() > gameName.size() ? folder.name.substr(gameName.size()) : "";
        writeGuestText(e + 52, saveName, sd::kSaveNameWidth);
        ++count;
    }
    // Stored after the loop, so a search without a match still replaces the game's old count with
    // 0.
    writeGuestWord(idList + 4, count);
    logMessage(kLogInfo, "SAVE", "LIST %s: %u entries", pattern.c_str(), count);
}

// Checks the record and capacities first, then the folder, then PARAM.SFO, and writes entries only
// when all of them pass. Each class fills its own array, and the counts are stored last.
u32 savedataFiles() {
    SavedataRequest& r = savedataRequest();
    const u32 fileList = r.word(sd::kFileList);
    if (!r.holds(sd::kFileList, 4) || fileList == 0 ||
        !isValidGuestRange(fileList, kFilesRecordSize)) {
        return kSavedataNoFileList;
    }
    u32 capacity[kClassCount];
    u32 arrays[kClassCount];
    for (int c = 0; c < kClassCount; ++c) {
        capacity[c] = readGuestWord(fileList + 4 * c);
        arrays[c] = readGuestWord(fileList + 24 + 4 * c);
        // A class without an array is skipped later, so its capacity does not matter. With an
        // array, 99 secure entries pass and 100 are refused.
        if (arrays[c] != 0 && capacity[c] > kMaxPerClass[c]) return kSavedataBadParams;
    }
    const std::string folderName = requestFolderName(requestSaveName());
    const fs::path folder = saveFolderPath(folderName);
    bool isFolder = false;
    // isFolder stays false when the name is refused, because the directory is then not read; such
    // a request ends with the same code as a missing folder.
    const std::vector<DirEntry> listing =
        isSaveFolderName(folderName) ? listDirectory(folder, &isFolder) : std::vector<DirEntry>{};
    if (!isFolder) return kSavedataRwNoData;
    // Cleared before PARAM.SFO is read, so a broken save leaves zero counts. The earlier returns
    // leave the game's counts as they were.
    for (int c = 0; c < kClassCount; ++c) writeGuestWord(fileList + 12 + 4 * c, 0);
    bool sfoOk = false;
    const SfoTable sfo = readSaveSfo(folder, &sfoOk);
    if (!sfoOk) return kSavedataRwBroken;
    const std::vector<std::string> secureNames = readSecureFileList(sfo);

    // Set in the host copy and also straight in the guest block, which thus holds the value before
    // the copy goes back at the end of the request.
    r.setWord(sd::kBind, sd::kBindValue);
    if (r.holds(sd::kBind, 4) && isValidGuestRange(r.address + sd::kBind, 4)) {
        writeGuestWord(r.address + sd::kBind, sd::kBindValue);
    }
    u32 count[kClassCount] = {};
    for (const DirEntry& file : listing) {
        if (file.isDirectory || hasLowerCase(file.name)) continue;
        const FileClass c = classOf(file.name, secureNames);
        // Files beyond the capacity are neither written nor counted, so a reported count never
        // exceeds what the game asked for.
        if (arrays[c] == 0 || count[c] >= capacity[c]) continue;
        // The address uses the count before the increment: the first file goes to the array's
        // start, the second 80 bytes on.
        const u32 e = arrays[c] + kFilesEntrySize * count[c]++;
        if (!isValidGuestRange(e, kFilesEntrySize)) continue; // counted, not written
        writeGuestWord(e, kFileMode);
        writeGuestWord(e + 4, 0);
        // The 64-bit size is stored low word first; 5000 bytes become 5000 and 0.
        writeGuestWord(e + 8, static_cast<u32>(file.size));
        writeGuestWord(e + 12, static_cast<u32>(file.size >> 32));
        writeTimes(e + 16, file);
        // Cut to 15 bytes because writeGuestText adds no NUL to a text that fills its field.
        writeGuestText(e + 64, file.name.substr(0, 15), 16);
    }
    for (int c = 0; c < kClassCount; ++c) writeGuestWord(fileList + 12 + 4 * c, count[c]);
    logMessage(kLogInfo, "SAVE", "FILES %s: %u secure, %u normal, %u system", folderName.c_str(),
               count[kSecure], count[kNormal], count[kSystem]);
    return kSavedataOk;
}

} // namespace kt2rt::utility
