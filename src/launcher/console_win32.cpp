#include <windows.h>

#include <atomic>
#include <cstdio>

#include "launcher/console.h"

namespace kt2l {

namespace {

std::atomic<ConsoleCancelFn> cancelFn{nullptr};
std::atomic<int> requests{0};

// Runs on a thread the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD) {
    ConsoleCancelFn fn = cancelFn.load();
    // FALSE hands the event to the default handler, which ends the launcher; its kill-on-close
    // jobs end the tools.
    return requests.fetch_add(1) == 0 && fn != nullptr && fn() ? TRUE : FALSE;
}

bool usableHandle(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attachParentConsole() {
    // A GUI program started from a console has no standard output of its own; one started with
    // its output in a file or a pipe keeps it.
    if (!usableHandle(GetStdHandle(STD_OUTPUT_HANDLE)) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
    }
    SetConsoleOutputCP(CP_UTF8);
}

void installConsoleCancelHandler(ConsoleCancelFn onCancel) {
    cancelFn.store(onCancel);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

} // namespace kt2l
