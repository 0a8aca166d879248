// The launcher owns the clipboard after a copy, and answers other programs' requests for it.
#include "launcher/display_errors.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include "launcher/launcher_app.h"
#include "support/temp_dir.h"

// Last: Xlib's macros would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kt2l {
namespace {

// A program that asks for what the launcher copied and closes its window before the answer comes
// (another SDL program does so as it ends) leaves the launcher running.
TEST(DisplayErrors, AClipboardRequestFromAWindowThatHasGoneLeavesTheLauncherRunning) {
    kt3test::TempDir dir;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    LaunchOptions options;
    options.out = dir / "install";
    options.tab = "about";
    options.width = 900;
    options.height = 640;
    LauncherApp app(options);
    ASSERT_TRUE(app.open());
    if (std::string(SDL_GetCurrentVideoDriver()) != "x11") GTEST_SKIP() << "not on X11";
    ASSERT_TRUE(SDL_SetClipboardText("build information"));
    for (int i = 0; i < 3; ++i) app.frame();

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    ASSERT_NE(XGetSelectionOwner(display, clipboard), static_cast<Window>(None));
    for (const char* target : {"TARGETS", "UTF8_STRING"}) {
        const Window requestor =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(display, clipboard, XInternAtom(display, target, False),
                          XInternAtom(display, "KT3_ANSWER", False), requestor, CurrentTime);
        XDestroyWindow(display, requestor);
    }
    XSync(display, False);
    XCloseDisplay(display);

    // The launcher answers into windows that are gone; Xlib reports that as it reads on.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(app.frame());
    app.close();
}

} // namespace
} // namespace kt2l
