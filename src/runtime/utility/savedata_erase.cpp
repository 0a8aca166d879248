#include "runtime/utility/savedata_erase.h"

#include <cstring>
#include <system_error>

#include "runtime/core/log.h"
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
    std::error_code ec;
    fs::remove(file, ec);

    // A damaged PARAM.SFO is rewritten from the entries that could be read, as long as they
    // include the file list.
    SfoTable sfo = readSaveSfo(folder);
    const auto list = sfo.find("SAVEDATA_FILE_LIST");
    if (list == sfo.end()) return kSavedataOk;
    std::vector<u8>& bytes = list->second.bytes;
    for (size_t at = 0; at + kFileListEntrySize <= bytes.size(); at += kFileListEntrySize) {
        if (fileListNameEquals(bytes.data() + at, fileName))
            std::memset(bytes.data() + at, 0, kFileListEntrySize);
    }
    const std::vector<u8> image = writeParamSfo(sfo);
    writeFileAtomic(saveEntryPath(folder, "PARAM.SFO"), image.data(), image.size());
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
    std::error_code ec;
    fs::remove_all(folder, ec);
    logMessage(kLogInfo, "SAVE", "deleted %s%s", folderName.c_str(), ec ? " (with errors)" : "");
    return !ec;
}

} // namespace kt2rt::utility
