#include "runtime/utility/savedata_load_save.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/utility/save_commit.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"
#include "runtime/utility/sfo_table.h"

namespace kt2rt::utility {
namespace fs = std::filesystem;
namespace sd = savedata;
namespace {

struct OptionalFile {
    u32 record;
    const char* name;
};
constexpr OptionalFile kOptionalFiles[] = {
    {sd::kIcon0, "ICON0.PNG"},
    {sd::kIcon1, "ICON1.PMF"},
    {sd::kPic1, "PIC1.PNG"},
    {sd::kSnd0, "SND0.AT3"},
};

constexpr u32 kMaxSecureVersion = 3;

bool secureVersionTooNew(const SavedataRequest& r) {
    return r.size >= sd::kMaxBlockSize && r.word(sd::kSecureVersion) > kMaxSecureVersion;
}

// Records fileName, whole, in the entry that names it, or else in the first free one; the name's
// further entries are freed, and a full list of other names stays as it is. Saves of earlier
// versions recorded a 13-byte name as its first 12 bytes: unless the save has a file of that
// shorter name (cutNameIsAFile), such an entry is this file's too.
void recordSecureFile(std::vector<u8>& list, const std::string& fileName, bool cutNameIsAFile) {
    const bool mayBeCut = fileName.size() == kFileListNameBytes && !cutNameIsAFile;
    const std::string cut = fileName.substr(0, kFileListNameBytes - 1);
    u8* target = nullptr;
    for (u32 i = 0; i < kFileListEntries; ++i) {
        u8* entry = list.data() + kFileListEntrySize * i;
        if (entry[0] == 0) continue;
        if (!fileListNameEquals(entry, fileName) && !(mayBeCut && fileListNameEquals(entry, cut)))
            continue;
        if (target != nullptr) std::memset(entry, 0, kFileListEntrySize);
        else target = entry;
    }
    for (u32 i = 0; target == nullptr && i < kFileListEntries; ++i) {
        u8* entry = list.data() + kFileListEntrySize * i;
        if (entry[0] == 0) target = entry;
    }
    if (target == nullptr) return;
    // The 13 name bytes still end in a NUL: the 19 bytes after them stay zero.
    std::memset(target, 0, kFileListEntrySize);
    std::memcpy(target, fileName.data(), std::min<size_t>(fileName.size(), kFileListNameBytes));
}

// The data file of a save request: its buffer (0 for none), size and file name.
struct DataFile {
    u32 buf;
    u32 size;
    std::string name;
};

// The room a save takes on the memory stick: a cluster for the folder and whole clusters for each
// file. nullopt when a file is one a load would refuse (larger than its buffer or than any save
// file, or outside guest memory), so that it is refused before anything is written.
std::optional<u64> saveBytesNeeded(const SavedataRequest& r, const DataFile& data) {
    if (data.buf != 0 && (data.size > r.word(sd::kDataBufSize) || data.size > kMaxSaveFileBytes ||
                          !isValidGuestRange(data.buf, data.size))) {
        return std::nullopt;
    }
    u64 needed = kClusterSize + (data.buf != 0 ? roundUpToCluster(data.size) : 0);
    for (const OptionalFile& f : kOptionalFiles) {
        const u32 buf = r.word(f.record + sd::kRecordBuf);
        const u32 size = r.word(f.record + sd::kRecordSize);
        if (buf == 0) continue;
        if (r.word(f.record + sd::kRecordBufSize) < size || size > kMaxSaveFileBytes ||
            !isValidGuestRange(buf, size)) {
            return std::nullopt;
        }
        needed += roundUpToCluster(size);
    }
    return needed;
}

// Makes the folders above the save's; kSavedataOk when the new files fit and the save's folder
// is missing or a plain folder.
u32 prepareSaveFolder(const fs::path& folder, u64 needed) {
    // The new files are written whole while the old ones still exist, so an overwrite needs room
    // for all of them whatever the old save takes.
    if (needed > memstickFreeBytes()) return kSavedataSaveNoSpace;
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found && !isPlainFolder(folder))
        return kSavedataSaveAccess;
    return kSavedataOk;
}

// The SAVEDATA_FILE_LIST of a PARAM.SFO, cut or padded to its fixed size.
std::vector<u8> savedFileList(const SfoTable& sfo) {
    std::vector<u8> fileList(kFileListSize, 0);
    if (const auto old = sfo.find("SAVEDATA_FILE_LIST"); old != sfo.end()) {
        const std::vector<u8>& b = old->second.bytes;
        std::copy(b.begin(),
                  b.begin() +
                      static_cast<std::ptrdiff_t>(std::min<size_t>(b.size(), kFileListSize)),
                  fileList.begin());
    }
    return fileList;
}

// The folder's PARAM.SFO as the save leaves it: the request's titles when it gives a title (or
// the folder has no PARAM.SFO yet), and secureFile, unless empty, in the file list. Empty when
// its keys do not fit the file.
std::vector<u8> saveSfoBytes(const SavedataRequest& r, const fs::path& folder,
                             const std::string& folderName, const std::string& secureFile) {
    SfoTable sfo = readSaveSfo(folder);
    const std::string title = readRequestString(sd::kTitle, sd::kTitleWidth);
    if (!title.empty() || sfo.empty()) {
        setSfoString(sfo, "TITLE", title, 128);
        setSfoString(sfo, "SAVEDATA_TITLE", readRequestString(sd::kSavedataTitle, sd::kTitleWidth),
                     128);
        setSfoString(sfo, "SAVEDATA_DETAIL", readRequestString(sd::kDetail, sd::kDetailWidth),
                     1024);
        setSfoInteger(sfo, "PARENTAL_LEVEL", r.bytes[sd::kParentalLevel]);
    }
    setSfoString(sfo, "CATEGORY", "MS", 4);
    setSfoString(sfo, "SAVEDATA_DIRECTORY", folderName, 64);
    std::vector<u8> fileList = savedFileList(sfo);
    if (!secureFile.empty()) {
        const bool cutNameIsAFile =
            secureFile.size() == kFileListNameBytes &&
            isRegularFile(saveEntryPath(folder, secureFile.substr(0, kFileListNameBytes - 1)));
        recordSecureFile(fileList, secureFile, cutNameIsAFile);
    }
    setSfoBinary(sfo, "SAVEDATA_FILE_LIST", fileList, kFileListSize);
    setSfoBinary(sfo, "SAVEDATA_PARAMS", {}, 128);
    return writeParamSfo(sfo);
}

// Writes the whole new set to the folder in one step: PARAM.SFO, the data file, the icons. Names
// take the case of the files they replace. When it fails, the previous save stays.
u32 commitSave(const SavedataRequest& r, const fs::path& folder, const std::string& folderName,
               const std::vector<u8>& sfoBytes, const DataFile& data) {
    auto entryName = [&](const std::string& name) {
        return pathToUtf8(saveEntryPath(folder, name).filename());
    };
    std::vector<SaveFileImage> files;
    files.push_back({entryName("PARAM.SFO"), sfoBytes.data(), sfoBytes.size()});
    std::string dataEntry;
    if (data.buf != 0 && !data.name.empty()) {
        dataEntry = entryName(data.name);
        files.push_back({dataEntry, guestPointer(data.buf), data.size});
    }
    for (const OptionalFile& f : kOptionalFiles) {
        const u32 buf = r.word(f.record + sd::kRecordBuf);
        const u32 size = r.word(f.record + sd::kRecordSize);
        if (buf != 0 && size != 0) files.push_back({entryName(f.name), guestPointer(buf), size});
    }
    CommitFailure failure;
    if (commitSaveFolder(folder, files, {}, &failure)) return kSavedataOk;
    logMessage(kLogError, "SAVE", "save %s failed, the previous save stays: %s", folderName.c_str(),
               failure.message.c_str());
    const bool dataFile = !dataEntry.empty() && failure.file == dataEntry;
    return failure.noSpace || dataFile ? kSavedataSaveNoSpace : kSavedataSaveAccess;
}

} // namespace

void loadFileRecord(const fs::path& folder, const std::string& fileName, u32 recordOffset) {
    SavedataRequest& r = savedataRequest();
    const u32 buf = r.word(recordOffset + sd::kRecordBuf);
    if (buf == 0) return;
    std::vector<u8> bytes;
    if (!readWholeFile(saveEntryPath(folder, fileName), bytes)) return;
    const u32 n =
        static_cast<u32>(std::min<u64>(r.word(recordOffset + sd::kRecordBufSize), bytes.size()));
    if (!isValidGuestRange(buf, n)) return;
    if (n > 0) std::memcpy(guestPointer(buf), bytes.data(), n);
    r.setWord(recordOffset + sd::kRecordSize, n);
}

u32 savedataLoad(const std::string& saveName, bool readWriteCodes) {
    const u32 noData = readWriteCodes ? kSavedataRwNoData : kSavedataLoadNoData;
    const u32 notFound = readWriteCodes ? kSavedataRwNotFound : kSavedataLoadNotFound;
    const u32 broken = readWriteCodes ? kSavedataRwBroken : kSavedataLoadBroken;
    SavedataRequest& r = savedataRequest();

    const std::string folderName = requestFolderName(saveName);
    if (!isSaveFolderName(folderName)) return noData;
    const fs::path folder = saveFolderPath(folderName);
    if (!isPlainFolder(folder)) return noData;
    const std::string fileName = readRequestString(sd::kFileName, sd::kFileNameWidth);
    if (!fileName.empty() &&
        (!isValidSaveName(fileName) || !isRegularFile(saveEntryPath(folder, fileName)))) {
        return notFound;
    }
    r.setWord(sd::kDataSize, 0);
    if (secureVersionTooNew(r)) return kSavedataLoadBadVersion;

    if (!fileName.empty()) {
        std::vector<u8> data;
        if (!readWholeFile(saveEntryPath(folder, fileName), data)) return noData;
        writeRequestString(sd::kSaveName, saveName, sd::kSaveNameWidth);
        const u32 dataBuf = r.word(sd::kDataBuf);
        if (dataBuf != 0) {
            if (data.size() > r.word(sd::kDataBufSize) ||
                !isValidGuestRange(dataBuf, static_cast<u32>(data.size()))) {
                return broken;
            }
            if (!data.empty()) std::memcpy(guestPointer(dataBuf), data.data(), data.size());
        }
        r.setWord(sd::kDataSize, static_cast<u32>(data.size()));
    }

    bool sfoOk = false;
    const SfoTable sfo = readSaveSfo(folder, &sfoOk);
    if (!sfoOk) return broken;
    writeRequestString(sd::kTitle, getSfoString(sfo, "TITLE"), sd::kTitleWidth);
    writeRequestString(sd::kSavedataTitle, getSfoString(sfo, "SAVEDATA_TITLE"), sd::kTitleWidth);
    writeRequestString(sd::kDetail, getSfoString(sfo, "SAVEDATA_DETAIL"), sd::kDetailWidth);
    const auto level = sfo.find("PARENTAL_LEVEL");
    r.bytes[sd::kParentalLevel] =
        level != sfo.end() && level->second.bytes.size() >= 4 ? level->second.bytes[0] : 0;
    r.setWord(sd::kBind, sd::kBindValue);
    for (const OptionalFile& f : kOptionalFiles) loadFileRecord(folder, f.name, f.record);

    logMessage(kLogInfo, "SAVE", "loaded %s/%s (%u bytes)", folderName.c_str(), fileName.c_str(),
               r.word(sd::kDataSize));
    return kSavedataOk;
}

u32 savedataSave(const std::string& saveName, bool secure) {
    const SavedataRequest& r = savedataRequest();
    const std::string gameName = readRequestString(sd::kGameName, sd::kGameNameWidth);
    const std::string folderName = gameName + saveName;
    if (gameName.empty() || !isValidSaveName(folderName)) return kSavedataSaveBadParams;
    const DataFile data{r.word(sd::kDataBuf), r.word(sd::kDataSize),
                        readRequestString(sd::kFileName, sd::kFileNameWidth)};
    const std::optional<u64> needed = saveBytesNeeded(r, data);
    if (!needed) return kSavedataBadParams;
    if (secureVersionTooNew(r)) return kSavedataSaveBadParams;
    if (data.buf != 0 && !data.name.empty() && !isValidSaveName(data.name))
        return kSavedataSaveBadParams;

    const fs::path folder = saveFolderPath(folderName);
    if (const u32 refused = prepareSaveFolder(folder, *needed); refused != kSavedataOk)
        return refused;
    const bool secureData = secure && data.buf != 0 && !data.name.empty();
    const std::vector<u8> sfoBytes =
        saveSfoBytes(r, folder, folderName, secureData ? data.name : std::string());
    if (sfoBytes.empty()) {
        logMessage(kLogError, "SAVE", "save %s refused: its PARAM.SFO keys do not fit the file",
                   folderName.c_str());
        return kSavedataSaveAccess;
    }
    if (data.buf != 0) writeRequestString(sd::kSaveName, saveName, sd::kSaveNameWidth);
    const u32 result = commitSave(r, folder, folderName, sfoBytes, data);
    if (result == kSavedataOk) {
        logMessage(kLogInfo, "SAVE", "saved %s/%s (%u bytes%s)", folderName.c_str(),
                   data.name.c_str(), data.size, secure ? ", secure stored plain" : "");
    }
    return result;
}

} // namespace kt2rt::utility
