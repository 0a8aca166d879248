// The game-data install utility. The system copies nothing: the folder, its PARAM.SFO and the
// marker stand for the installed files, and the redirect serves them from the disc.
//
//   parameter record := ... +28 result:u32 ... +52 gameName[13] +68 dataName[20] +88 title[128]
//                       +216 savedataTitle[128] +344 savedataDetail[1024] +1372 progress:u32

#include "runtime/utility/game_data_install.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/io/install_redirect.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/sfo_table.h"

namespace kt2rt::utility {

namespace {

constexpr u32 kResultOffset = 28;
constexpr u32 kGameName = 52;
constexpr u32 kDataName = 68;
constexpr u32 kTitle = 88;
constexpr u32 kSavedataTitle = 216;
constexpr u32 kSavedataDetail = 344;
constexpr u32 kProgress = 1372;
constexpr u64 kStepDelayUs = 50000;
// What a save with an invalid folder name answers; an install is refused with the same.
constexpr u32 kInstallRefused = 0x80110388;

constexpr char kMarkerName[] = "KT2_INSTALLED_FROM_DISC.txt";
constexpr char kMarkerText[] =
    "This folder's data files are read from PSP_GAME/INSDIR on the game disc.\n";
constexpr char kDiscFolder[] = "PSP_GAME/INSDIR";

// Shared by all five handlers. It keeps only the address of the parameter record, so the game's
// memory there must stay valid until Update or Abort has used it.
TimedDialogStatus gInstall;

void sceUtilityGamedataInstallInitStart(PspContext* c) {
    hleReturn(c, startTimedStatus(gInstall, hleArg(c, 0)));
}

// No timer drives the status: it moves on only when a handler promotes it, so the promotion has to
// come before the read.
void sceUtilityGamedataInstallGetStatus(PspContext* c) {
    promoteTimedStatus(gInstall);
    hleReturn(c, gInstall.status);
}

void sceUtilityGamedataInstallUpdate(PspContext* c) {
    promoteTimedStatus(gInstall);
    if (gInstall.status != kDialogRunning) {
        hleReturn(c, kUtilityErrorBadStatus);
        return;
    }
    // The whole install runs inside this one call. A refused install also ends in FINISHED with a
    // return of 0; the game learns of the refusal from the result word in its record.
    installGameData(gInstall.param);
    gInstall.status = kDialogFinished;
    hleReturn(c, 0);
}

// Accepted only from FINISHED, so a running install must first go through Update or Abort.
void sceUtilityGamedataInstallShutdownStart(PspContext* c) {
    promoteTimedStatus(gInstall);
    if (gInstall.status != kDialogFinished) {
        hleReturn(c, kUtilityErrorBadStatus);
        return;
    }
    shutDownTimedStatus(gInstall);
    hleReturn(c, 0);
}

// Works only between the end of INIT and the first Update, as that Update completes the install.
// Nothing has been created by then, so only the result word is set and there is nothing to undo.
void sceUtilityGamedataInstallAbort(PspContext* c) {
    promoteTimedStatus(gInstall);
    if (gInstall.status != kDialogRunning) {
        hleReturn(c, kUtilityErrorBadStatus);
        return;
    }
    setInstallResult(gInstall.param, 1);
    gInstall.status = kDialogFinished;
    hleReturn(c, 0);
}

const HleFunction kGameDataInstallRows[] = {
    {0x24ac31eb, "sceUtilityGamedataInstallInitStart", sceUtilityGamedataInstallInitStart},
    {0xb57e95d9, "sceUtilityGamedataInstallGetStatus", sceUtilityGamedataInstallGetStatus},
    {0x4aecd179, "sceUtilityGamedataInstallUpdate", sceUtilityGamedataInstallUpdate},
    {0x32e32dcb, "sceUtilityGamedataInstallShutdownStart", sceUtilityGamedataInstallShutdownStart},
    {0x180f7b62, "sceUtilityGamedataInstallAbort", sceUtilityGamedataInstallAbort},
};
HleModule gameDataInstallModule{"sceUtility", kGameDataInstallRows, std::size(kGameDataInstallRows),
                                nullptr};
HleRegistration gameDataInstallRegistration{gameDataInstallModule};

// Fresh installs and the boot scan both build their prefix here, so a folder is redirected under
// the same path in the run that installs it and in later ones.
std::string installPrefix(const std::string& folderName) {
    return "MS0:/PSP/SAVEDATA/" + folderName;
}

} // namespace

// Takes at most one step per call. With a start at 1,000,000 the deadline is 1,050,000: a call at
// 1,049,999 leaves INIT, one at 1,050,000 makes it RUNNING. RUNNING and FINISHED carry no deadline
// and return at once.
void promoteTimedStatus(TimedDialogStatus& s) {
    if (s.deadline == 0 || dialogClockMicros() < s.deadline) return;
    if (s.status == kDialogInit) s.status = kDialogRunning;
    else if (s.status == kDialogShutdown) s.status = kDialogNone;
    s.deadline = 0;
}

u32 startTimedStatus(TimedDialogStatus& s, u32 param) {
    // Lets a shutdown whose delay has passed count as NONE even if the game never polled for it. A
    // refused start leaves the pending parameter and deadline as they were.
    promoteTimedStatus(s);
    if (s.status != kDialogNone) return kUtilityErrorBadStatus;
    s.param = param;
    s.deadline = dialogClockMicros() + kStepDelayUs;
    s.status = kDialogInit;
    return 0;
}

// Does not look at the current status; the caller must have checked that a shutdown is allowed.
void shutDownTimedStatus(TimedDialogStatus& s) {
    s.status = kDialogShutdown;
    s.deadline = dialogClockMicros() + kStepDelayUs;
}

void setInstallResult(u32 param, u32 value) {
    if (param != 0 && isValidGuestRange(param + kResultOffset, 4))
        writeGuestWord(param + kResultOffset, value);
}

void writeInstallParamSfo(const std::filesystem::path& path,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
    SfoTable table;
    for (const auto& [key, text] : entries) {
        // Room for the text, its NUL and up to three more zero bytes.
        const u32 room = static_cast<u32>((text.size() + 4) & ~size_t(3));
        // Rounded to a multiple of four: "MG" gets 4 bytes, a text of four characters 8, and an
        // empty one 4.
        setSfoString(table, key, text, room);
    }
    setSfoInteger(table, "PARENTAL_LEVEL", 1);
    const std::vector<u8> bytes = writeParamSfo(table);
    std::string error;
    // A failed write is only logged, so the install carries on without the file.
    if (!writeFileAtomic(path, bytes.data(), bytes.size(), &error))
        logMessage(kLogWarning, "UTIL", "game data install: %s not written (%s)",
                   pathToUtf8(path).c_str(), error.c_str());
}

void installGameData(u32 param) {
    const std::string gameName = readGuestString(param + kGameName, 13).value_or("");
    const std::string dataName = readGuestString(param + kDataName, 20).value_or("");
    // The two names are joined before the check, because the joined text is what becomes a path.
    // An unreadable name counts as empty.
    const std::string folderName = gameName + dataName;
    // The names come from the game: they must not lead out of the save-data folder.
    if (!isSaveFolderName(folderName)) {
        logMessage(kLogError, "UTIL",
                   "game data install: \"%s\" is not a save folder name; nothing installed",
                   folderName.c_str());
        setInstallResult(param, kInstallRefused);
        return;
    }
    const std::filesystem::path folder = saveFolderPath(folderName);
    std::error_code ignored;
    // A folder left by an earlier install is no error here, so installing again works. If the
    // folder cannot be made, the file writes below fail and are logged.
    std::filesystem::create_directories(folder, ignored);

    writeInstallParamSfo(
        folder / "PARAM.SFO",
        {{"CATEGORY", "MG"},
         {"SAVEDATA_DIRECTORY", folderName},
         {"SAVEDATA_DETAIL", readGuestString(param + kSavedataDetail, 1024).value_or("")},
         {"SAVEDATA_TITLE", readGuestString(param + kSavedataTitle, 128).value_or("")},
         {"TITLE", readGuestString(param + kTitle, 128).value_or("")}});
    // The marker is what scanInstalledData looks for at the next start. Without it the redirect
    // would last only for this run.
    const std::filesystem::path marker = folder / kMarkerName;
    std::string error;
    if (!writeFileAtomic(marker, kMarkerText, std::strlen(kMarkerText), &error))
        logMessage(kLogWarning, "UTIL", "game data install: %s not written (%s)",
                   pathToUtf8(marker).c_str(), error.c_str());
    // Registered even when a file could not be written, so the current run can still read the data
    // from the disc.
    io::addInstallRedirect(installPrefix(folderName), kDiscFolder);

    // Nothing is copied, so progress goes straight to 100. The result word follows as 0, whether
    // or not the two files were written.
    if (param != 0 && isValidGuestRange(param + kProgress, 4))
        writeGuestWord(param + kProgress, 100);
    setInstallResult(param, 0);
    logMessage(kLogInfo, "UTIL", "game data install for %s%s: served directly from disc INSDIR",
               gameName.c_str(), dataName.c_str());
}

void scanInstalledData() {
    for (const DirEntry& entry : listDirectory(saveDataRoot())) {
        if (!entry.isDirectory) continue;
        std::error_code error;
        // Only the marker's presence counts; its text is not read. The status is that of the entry
        // itself, so a symbolic link is not followed.
        const auto marker =
            std::filesystem::symlink_status(saveDataRoot() / entry.name / kMarkerName, error);
        // A marker that cannot be examined counts as absent; the scan goes on.
        if (error || !std::filesystem::exists(marker)) continue;
        io::addInstallRedirect(installPrefix(entry.name), kDiscFolder);
        logMessage(kLogInfo, "UTIL", "installed game data %s is served from the disc",
                   entry.name.c_str());
    }
}

void resetGameDataInstallForTesting() { gInstall = {}; }

} // namespace kt2rt::utility
