// A game whose window goes away under it, on an X server of the test's own: the server ends,
// another client kills the game's connection, or another client destroys the game's window. The
// game ends with a FATAL line in its log that names the cause, and exit code 1.
#include "runtime/host/window_watch.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/core/crash_handler.h"
#include "runtime/core/log.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/input.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// Last: Xlib's None and Bool would replace names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace kt2rt::host;

constexpr char kTitle[] = "kt3 window watch";
constexpr char kShown[] = "frames are shown";

// An Xvfb on a display number it picks itself (-displayfd), ended by stop or at the end of scope.
class OwnXServer {
public:
    OwnXServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~OwnXServer() { stop(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Empty when the server did not start.
    const std::string& display() const { return display_; }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// What another client of the server does to the game's top-level window, found by its title.
void onGameWindow(const std::string& display, const std::function<void(Display*, Window)>& act) {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window game = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && game == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                if (std::strcmp(name, kTitle) == 0) game = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
    }
    EXPECT_NE(game, 0u);
    if (game != 0) act(d, game);
    XSync(d, False);
    XCloseDisplay(d);
}

// The window layer as the game drives it: its events and a frame with the overlays at every
// vblank, shown by the present thread, with the game's crash handler in place.
void playOn(const std::string& display, const std::filesystem::path& log) {
    kt3test::setEnvironment("DISPLAY", display.c_str());
    kt2rt::openLogFile(log);
    kt2rt::installCrashHandler(nullptr, nullptr, 0);
    settings() = GameSettings{};
    settings().WindowWidth = 480;
    settings().WindowHeight = 272;
    settings().VSync = false;
    if (!init(kTitle)) std::_Exit(3);
    for (int frame = 0;; ++frame) {
        if (!pumpEvents()) std::_Exit(4);
        glBindFramebuffer(GL_FRAMEBUFFER, frameTarget());
        glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        drawOverlays();
        endFrame();
        if (frame == 20) kt2rt::logMessage(kt2rt::kLogInfo, "TEST", "%s", kShown);
        // Long after the window went, the game would still be running.
        if (frame == 2000) std::_Exit(5);
        SDL_Delay(8);
    }
}

TEST(WindowWatch, AGameWhoseWindowGoesEndsWithAFatalLineNamingTheCause) {
    struct Case {
        const char* name;
        void (*act)(OwnXServer& server);
        const char* cause;
    };
    const Case cases[] = {
        {"the X server ends", [](OwnXServer& server) { server.stop(); }, kDisplayLostText},
        {"the game's connection is killed",
         [](OwnXServer& server) {
             onGameWindow(server.display(), [](Display* d, Window w) { XKillClient(d, w); });
         },
         kDisplayLostText},
        {"the window is destroyed",
         [](OwnXServer& server) {
             onGameWindow(server.display(), [](Display* d, Window w) { XDestroyWindow(d, w); });
         },
         kWindowDestroyedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnXServer server;
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        kt3test::TempDir dir;
        const std::filesystem::path log = dir / "kt3recomp.log";
        const kt3test::ChildResult game = kt3test::runChildThen(
            [&] { playOn(server.display(), log); }, kShown, [&] { c.act(server); }, 40000);
        EXPECT_TRUE(game.exited) << game.standardError;
        EXPECT_EQ(game.exitCode, 1) << game.standardError;
        const std::string text = kt3test::readFileBytes(log);
        EXPECT_NE(text.find(std::string(" E FATAL    ") + c.cause), std::string::npos) << text;
        EXPECT_EQ(text.find("std::terminate"), std::string::npos) << text;
        // The lines before the end are kept.
        EXPECT_NE(text.find(std::string(" I TEST     ") + kShown + "\n"), std::string::npos)
            << text;
    }
}

} // namespace
