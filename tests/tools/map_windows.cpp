// Waits for the display's window manager, then opens windows that carry no position hint (their
// WM_NORMAL_HINTS give a size, but neither USPosition nor PPosition), all at once, and waits until
// the window manager has framed and shown every one of them. One that places such a window by
// hand grabs the display and waits for a click, so nothing is shown. Exit code 0 when every window
// was framed and shown within the time given.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

bool refused = false;

// Only one client can redirect the root window's children: a window manager does.
bool windowManagerRuns(Display* display) {
    const Window root = DefaultRootWindow(display);
    refused = false;
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    XSelectInput(display, root, SubstructureRedirectMask);
    XSync(display, False);
    if (!refused) XSelectInput(display, root, NoEventMask);
    XSync(display, False);
    XSetErrorHandler(previous);
    return refused;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc == 3 ? std::atoi(argv[1]) : 0;
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 0;
    if (count <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: %s <windows> <seconds>\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    while (!windowManagerRuns(display)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%s: no window manager within %d s\n", argv[0], seconds);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Window root = DefaultRootWindow(display);
    std::vector<Window> windows;
    for (int i = 0; i < count; ++i) {
        const Window window = XCreateSimpleWindow(display, root, 0, 0, 160, 120, 0, 0,
                                                  WhitePixel(display, DefaultScreen(display)));
        XSizeHints hints{};
        hints.flags = PSize;
        hints.width = 160;
        hints.height = 120;
        XSetWMNormalHints(display, window, &hints);
        XSelectInput(display, window, StructureNotifyMask);
        windows.push_back(window);
    }
    for (Window window : windows) XMapWindow(display, window);
    XFlush(display);

    std::set<Window> framed, mapped;
    const auto shown = [&] {
        int both = 0;
        for (Window window : windows) both += framed.count(window) && mapped.count(window);
        return both;
    };
    while (shown() < count) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ReparentNotify) framed.insert(event.xreparent.window);
            if (event.type == MapNotify) mapped.insert(event.xmap.window);
        }
        if (shown() == count) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, int(left.count()));
    }
    const double taken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d of %d windows without a position hint framed and shown in %.2f s\n", shown(),
                count, taken);
    // A display that another client holds would never answer the close.
    if (shown() < count) return 1;
    XCloseDisplay(display);
    return 0;
}
