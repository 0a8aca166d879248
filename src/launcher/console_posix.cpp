#include <signal.h>

#include <atomic>
#include <cerrno>

#include "launcher/console.h"

namespace kt2l {

namespace {

std::atomic<ConsoleCancelFn> cancelFn{nullptr};
std::atomic<int> requests{0};

extern "C" void onTerminalSignal(int sig) {
    const int savedErrno = errno;
    ConsoleCancelFn fn = cancelFn.load();
    if (requests.fetch_add(1) == 0 && fn != nullptr && fn()) {
        errno = savedErrno;
        return;
    }
    // The default action, delivered as soon as this handler returns (the signal is blocked in
    // it), ends the launcher; its kill-on-close jobs end the tools.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

} // namespace

void attachParentConsole() {}

void installConsoleCancelHandler(ConsoleCancelFn onCancel) {
    static_assert(std::atomic<ConsoleCancelFn>::is_always_lock_free);
    static_assert(std::atomic<int>::is_always_lock_free);
    cancelFn.store(onCancel);
    struct sigaction action = {};
    action.sa_handler = onTerminalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace kt2l
