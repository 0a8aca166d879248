#include "runtime/utility/savedata_erase.h"

#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/utility/save_commit.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_request.h"
#include "runtime/utility/sfo_table.h"

namespace kt2rt::utility {
namespace fs = std::filesystem;
namespace sd = savedata;

u32 savedataErase() {
    const std::string folderName = requestFolderName(requestSaveName());
    const fs::path folder = saveFolderPath(folderName);
    if (!isSaveFolderName(folderName) || !isPlainFolder(folder)) return kSavedataRwNoData;
    if (!isRegularFile(saveEntryPath(folder, "PARAM.SFO"))) return kSavedataRwBroken;
    const std::string fileName = readRequestString(sd::kFileName, sd::kFileNameWidth);
    if (fileName.empty()) return kSavedataOk;
    const fs::path file = saveEntryPath(folder, fileName);
    if (!isValidSaveName(fileName) || !isRegularFile(file)) return kSavedataRwNotFound;

    // The file goes and PARAM.SFO forgets it in one step. A damaged PARAM.SFO is rewritten from
    // the entries that could be read, as long as they include the file list; without the list it
    // stays as it is. One that cannot be read at all might list the file: nothing changes then.
    std::vector<u8> sfoBytes;
    if (!readWholeFile(saveEntryPath(folder, "PARAM.SFO"), sfoBytes)) {
        logMessage(kLogError, "SAVE", "erase of %s/%s refused: its PARAM.SFO cannot be read",
                   folderName.c_str(), fileName.c_str());
        return kSavedataRwBroken;
    }
    SfoTable sfo;
    parseParamSfo(sfoBytes, sfo);
    std::vector<u8> image;
    std::vector<SaveFileImage> files;
    if (const auto list = sfo.find("SAVEDATA_FILE_LIST"); list != sfo.end()) {
        std::vector<u8>& bytes = list->second.bytes;
        for (size_t at = 0; at + kFileListEntrySize <= bytes.size(); at += kFileListEntrySize) {
            if (fileListNameEquals(bytes.data() + at, fileName))
                std::memset(bytes.data() + at, 0, kFileListEntrySize);
        }
        image = writeParamSfo(sfo);
        if (image.empty()) return kSavedataSaveAccess; // keys that no file can hold
        files.push_back({pathToUtf8(saveEntryPath(folder, "PARAM.SFO").filename()), image.data(),
                         image.size()});
    }
    CommitFailure failure;
    if (!commitSaveFolder(folder, files, {pathToUtf8(file.filename())}, &failure)) {
        logMessage(kLogError, "SAVE", "erase of %s/%s failed, the save stays as it was: %s",
                   folderName.c_str(), fileName.c_str(), failure.message.c_str());
        return kSavedataSaveAccess;
    }
    return kSavedataOk;
}

bool deleteSaveFolder(const std::string& folderName) {
    if (folderName.empty() || !isValidSaveName(folderName)) return false;
    if (readRequestString(sd::kGameName, sd::kGameNameWidth).empty() &&
        savedataRequest().mode != static_cast<u32>(SavedataMode::ListAllDelete)) {
        return false;
    }
    const fs::path folder = saveFolderPath(folderName);
    if (!isPlainFolder(folder)) return false;
    // The folder leaves the stick in one rename; what then cannot be removed stays hidden and is
    // swept later, so the save is gone either way.
    bool incomplete = false;
    if (!removeSaveFolder(folder, &incomplete)) {
        logMessage(kLogError, "SAVE", "delete of %s failed, the save stays", folderName.c_str());
        return false;
    }
    logMessage(kLogInfo, "SAVE", "deleted %s%s", folderName.c_str(),
               incomplete ? " (with errors)" : "");
    return true;
}

} // namespace kt2rt::utility
