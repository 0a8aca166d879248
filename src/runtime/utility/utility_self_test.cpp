#include "runtime/utility/utility_self_test.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/text_encoding.h"
#include "recompiler/param_sfo.h"
#include "runtime/core/env_string.h"
#include "runtime/core/log.h"
#include "runtime/host/overlays.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/osk_self_test.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_self_test.h"
#include "runtime/utility/self_test_toolkit.h"

namespace kt2rt::utility {
namespace {

namespace fs = std::filesystem;

constexpr u32 kScratchSize = 0x10000;
// The console's own reader takes the value into an 8-byte buffer: a longer value still runs the
// tests but names no demo dialog.
constexpr size_t kMaxModeLength = 7;

bool gRan = false;
// The kind of the demo dialog while it is open; kDialogKindNone otherwise.
s32 gDemoKind = kDialogKindNone;

// The demo dialogs a value names, with the kind each opens.
struct DemoDialog {
    const char* value;
    s32 kind;
};
constexpr DemoDialog kDemoDialogs[] = {
    {"list", kDialogKindSaveList},
    {"confirm", kDialogKindQuestion},
    {"osk", kDialogKindKeyboard},
};

SaveListEntry demoRow(const fs::path& entry) {
    SaveListEntry row;
    row.saveName = pathToUtf8(entry.filename());
    row.exists = true;
    std::vector<u8> bytes;
    ParamSfo sfo;
    if (readWholeFile(entry / "PARAM.SFO", bytes) && parseParamSfo(bytes, sfo)) {
        row.gameTitle = sfo.getString("TITLE");
        row.saveTitle = sfo.getString("SAVEDATA_TITLE");
        row.detail = sfo.getString("SAVEDATA_DETAIL");
    }
    row.dateText = "2026/11/08  16:35";
    row.sizeText = "448 KB";
    auto icon = std::make_shared<std::vector<u8>>();
    if (!readWholeFile(entry / "ICON0.PNG", *icon)) icon->clear();
    row.iconPng = std::move(icon);
    row.iconKey = nextIconKey();
    return row;
}

// Every entry of the save-data folder, in directory order, then one new-save row. A folder that
// cannot be stepped through ends the listing there: the dialog is only for looking at.
void listDemoRows(DialogOverlayState& d) {
    d.entries.clear();
    std::error_code ec;
    fs::directory_iterator it(saveDataRoot(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        d.entries.push_back(demoRow(it->path()));
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        logMessage(kLogWarning, "TEST", "demo dialog: save folder not fully listed: %s",
                   ec.message().c_str());
    }
    SaveListEntry fresh;
    fresh.saveName = "0001";
    fresh.saveTitle = "New Saved Data";
    fresh.iconKey = nextIconKey();
    d.entries.push_back(std::move(fresh));
}

const char* answerName(s32 result) {
    switch (result) {
    case kDialogResultSelect:
        return "select";
    case kDialogResultBack:
        return "back";
    case kDialogResultYes:
        return "yes";
    case kDialogResultNo:
        return "no";
    case kDialogResultOk:
        return "ok";
    default:
        return "unknown";
    }
}

// What a game's dialog logic would do at its next Update: take the answer and close the dialog.
// Runs with the overlays once per presented frame; an answer waits in the state until then.
void closeAnsweredDemo() {
    DialogOverlayState& d = dialogState();
    if (gDemoKind == kDialogKindNone) return;
    if (d.kind != gDemoKind || utilityDialogBusy()) {
        gDemoKind = kDialogKindNone; // closed, or the game's own dialog took its place
        return;
    }
    if (d.result == kDialogResultNone) return;
    logMessage(kLogInfo, "TEST", "demo dialog answered %s (row %d)", answerName(d.result),
               static_cast<int>(d.selection));
    d.kind = kDialogKindNone;
    d.result = kDialogResultNone;
    gDemoKind = kDialogKindNone;
}

void openDemoDialog(const DemoDialog& demo) {
    DialogOverlayState& d = dialogState();
    listDemoRows(d);
    const std::string value = demo.value;
    d.title = value == "osk" ? "Enter a name for your squad" : "Save";
    d.subtitle = d.entries.size() >= 2 ? d.entries.front().gameTitle : "";
    d.selection = 0;
    d.cardIndex = 0;
    d.message = "Do you want to overwrite the saved data?";
    d.yesSelected = false;
    d.oskText = "Troop K";
    d.oskMaxChars = 16;
    d.oskInputType = 0;
    d.oskLines = 1;
    d.result = kDialogResultNone;
    registerDialogOverlay();
    static bool watching = false;
    if (!watching) {
        watching = true;
        host::addOverlay(closeAnsweredDemo, {});
    }
    d.kind = demo.kind;
    gDemoKind = demo.kind;
}

} // namespace

void utilitySelfTest(const PspContext* context) {
    if (gRan) return;
    const std::string value = getEnvString("KT2_UTIL_SELFTEST");
    if (value.empty()) return;
    gRan = true;

    Mem mem;
    mem.uid = kernel::allocMemory(kScratchSize, static_cast<s32>(kernel::AllocType::High), 0,
                                  "utility selftest", &mem.base);
    if (mem.uid == 0) {
        logMessage(kLogError, "TEST", "no memory for the self test");
        return;
    }
    mem.next = mem.base;
    savedataTests(context, mem);
    oskTests(context, mem);
    kernel::freeMemory(mem.uid);

    dialogState().kind = kDialogKindNone;
    logMessage(kLogInfo, "TEST", "sceUtility self test: %d passed, %d failed",
               static_cast<int>(selfTestPassed()), static_cast<int>(selfTestFailed()));

    if (value.size() > kMaxModeLength) return;
    for (const DemoDialog& demo : kDemoDialogs) {
        if (value == demo.value) openDemoDialog(demo);
    }
}

void resetUtilitySelfTestForTesting() {
    gRan = false;
    gDemoKind = kDialogKindNone;
}

} // namespace kt2rt::utility
