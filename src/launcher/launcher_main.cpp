/*
 * Turns the command line into one run of the program and returns its exit code. Parsing fills a
 * single LaunchCommand by looking each argument up in a table whose rows write straight into it;
 * nothing is started until the reading is done. Then the version and usage texts are served first,
 * and otherwise one mode runs: prepare, play, headless build or, with none asked for, the window.
 * Paths are made absolute just before the chosen mode receives them. The table is constant, so the
 * command is the only state passed along.
 */
#include "launcher/launcher_main.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "launcher/console.h"
#include "launcher/headless_modes.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"
#include "recompiler/build_info.h"

namespace kt2l {

namespace fs = std::filesystem;

// The descriptions begin in the 52nd column.
#if defined(_WIN32)
const char* const kUsageText =
    "KT3Launcher.exe                                    start the GUI\n"
    "KT3Launcher.exe --iso <file> --out <dir> --build   recompile headless\n"
    "KT3Launcher.exe --iso <file> --out <dir> --prepare recompile headless, Quillfront progress lines\n"
    "KT3Launcher.exe --iso <file> --out <dir> --play    start the game built in <dir> and wait for it\n"
    "KT3Launcher.exe --version                          print the build information\n"
    "    --jobs N      parallel compiler processes (default: CPU threads)\n"
    "    --rebuild     ignore the object cache\n"
    "    --verbose     print one line per compiled file\n"
    "Debug: --screenshot <png> [--screenshot-delay S] [--tab install|settings|about] "
    "[--autobuild] [--size WxH]\n";
#else
const char* const kUsageText =
    "KT3Launcher                                        start the GUI\n"
    "KT3Launcher --iso <file> --out <dir> --build       recompile headless\n"
    "KT3Launcher --iso <file> --out <dir> --prepare     recompile headless, Quillfront progress "
    "lines\n"
    "KT3Launcher --iso <file> --out <dir> --play        start the game built in <dir> and wait "
    "for it\n"
    "KT3Launcher --version                              print the build information\n"
    "    --jobs N      parallel compiler processes (default: CPU threads)\n"
    "    --rebuild     ignore the object cache\n"
    "    --verbose     print one line per compiled file\n"
    "Debug: --screenshot <png> [--screenshot-delay S] [--tab install|settings|about] "
    "[--autobuild] [--size WxH]\n";
#endif

namespace {

// The decimal integer at the start of the text (blanks and a sign before it), 0 when there is
// none; held to the range of int.
int leadingInt(const std::string& text, const char** rest = nullptr) {
    // `end` points into the caller's string, so `rest` may be used only while that string lives.
    // Where no number was found it equals `text.c_str()`, which tells "no number" apart from a
    // real 0.
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (rest != nullptr) *rest = end;
    // strtol already stops at the limits of long; these two tests matter where long is wider than
    // int, so that 3000000000 becomes INT_MAX instead of being cut to some other number.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Text after the number is ignored and text without one gives 0: "2.5s" is 2.5, "abc" is 0.
double leadingDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// "WxH" as "%dx%d" reads it: whatever does not match keeps its value.
void readSize(const std::string& text, LaunchOptions& gui) {
    // "1280x720" gives width 1280 with `rest` at "x720", then height 720. "1280" alone sets just
    // the width, and "x720" changes nothing, since the width must be read first.
    const char* rest = nullptr;
    const int width = leadingInt(text, &rest);
    if (rest == text.c_str()) return;
    gui.width = width;
    if (*rest != 'x') return;
    // A named copy, because `end` points into its buffer and is compared with it below.
    const std::string after(rest + 1);
    const char* end = nullptr;
    const int height = leadingInt(after, &end);
    if (end != after.c_str()) gui.height = height;
}

// `apply` is a plain function pointer, so the lambdas in the table can't capture anything: all
// they change is reached through `c`. Their `value` is empty for an option that takes none, and
// also when the command line ends before the value.
struct OptionRow {
    const char* name;
    bool takesValue;
    bool stopsReading;
    void (*apply)(LaunchCommand& c, const std::string& value);
};

// Every option of the command line; anything else is ignored (or, after "--play", given to the
// game).
const OptionRow kOptions[] = {
    {"--iso", true, false,
     [](LaunchCommand& c, const std::string& v) { c.gui.iso = c.build.iso = utf8ToPath(v); }},
    {"--out", true, false,
     [](LaunchCommand& c, const std::string& v) { c.gui.out = c.build.outDir = utf8ToPath(v); }},
    {"--build", false, false, [](LaunchCommand& c, const std::string&) { c.buildMode = true; }},
    {"--prepare", false, false, [](LaunchCommand& c, const std::string&) { c.prepareMode = true; }},
    {"--play", false, false, [](LaunchCommand& c, const std::string&) { c.playMode = true; }},
    {"--exit-when-built", false, false,
     [](LaunchCommand& c, const std::string&) { c.gui.exitWhenBuilt = true; }},
    {"--jobs", true, false,
     [](LaunchCommand& c, const std::string& v) { c.build.jobs = leadingInt(v); }},
    {"--rebuild", false, false,
     [](LaunchCommand& c, const std::string&) { c.gui.rebuild = c.build.fullRebuild = true; }},
    {"--cancel-after", true, false,
     [](LaunchCommand& c, const std::string& v) { c.cancelAfter = leadingDouble(v); }},
    {"--verbose", false, false, [](LaunchCommand& c, const std::string&) { c.verbose = true; }},
    {"--screenshot", true, false,
     [](LaunchCommand& c, const std::string& v) { c.gui.screenshot = utf8ToPath(v); }},
    {"--screenshot-delay", true, false,
     [](LaunchCommand& c, const std::string& v) {
         c.gui.screenshotDelay = static_cast<float>(leadingDouble(v));
     }},
    {"--tab", true, false, [](LaunchCommand& c, const std::string& v) { c.gui.tab = v; }},
    {"--autobuild", false, false,
     [](LaunchCommand& c, const std::string&) { c.gui.autobuild = true; }},
    {"--size", true, false, [](LaunchCommand& c, const std::string& v) { readSize(v, c.gui); }},
    {"--version", false, true, [](LaunchCommand& c, const std::string&) { c.version = true; }},
    {"--help", false, true, [](LaunchCommand& c, const std::string&) { c.help = true; }},
    {"-h", false, true, [](LaunchCommand& c, const std::string&) { c.help = true; }},
    {"/?", false, true, [](LaunchCommand& c, const std::string&) { c.help = true; }},
};

// The whole argument must match, case included, so "--jobs=4" finds no row. The result points into
// the constant table and stays valid.
const OptionRow* findOption(const char* arg) {
    for (const OptionRow& row : kOptions) {
        if (std::strcmp(row.name, arg) == 0) return &row;
    }
    return nullptr;
}

int printUsage(int code) {
    attachParentConsole();
    std::fputs(kUsageText, stdout);
    std::fflush(stdout);
    return code;
}

// Relative paths would mean something else once anything changes the current folder.
void makeAbsolute(fs::path& path) {
    // An empty path means "not given" and must stay empty.
    if (path.empty()) return;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // If the current folder can't be resolved, the path stays as typed. The normalising works on
    // the text alone: "../x" from /home/u becomes /home/x without a look at the disk.
    if (!ec) path = absolute.lexically_normal();
}

int runMode(LaunchCommand& command) {
    BuildOptions& build = command.build;
    // The order of the tests settles a mix of modes: prepare wins over play, and both win over
    // build. These two need both paths on the command line and don't fall back to the saved
    // settings.
    if (command.prepareMode || command.playMode) {
        if (build.iso.empty() || build.outDir.empty()) return printUsage(1);
        makeAbsolute(build.iso);
        makeAbsolute(build.outDir);
        return command.prepareMode ? runPrepare(build) : runPlay(build, command.gameArguments);
    }
    if (!command.buildMode) {
        makeAbsolute(command.gui.iso);
        makeAbsolute(command.gui.out);
        return runGui(command.gui);
    }
    // A path from the command line wins; the settings fill just the gaps. The output folder has a
    // further default, so the ISO alone is tested again below.
    if (build.iso.empty() || build.outDir.empty()) {
        const LauncherSettings settings = loadLauncherSettings();
        if (build.iso.empty()) build.iso = settings.IsoPath;
        if (build.outDir.empty())
            build.outDir = settings.OutDir.empty() ? defaultInstallFolder() : settings.OutDir;
    }
    if (build.iso.empty()) return printUsage(1);
    makeAbsolute(build.iso);
    makeAbsolute(build.outDir);
    return runHeadlessBuild(build, command.verbose, command.cancelAfter);
}

} // namespace

// Moves `index` onto the value, so the caller's loop doesn't read it again as an option. The value
// is taken as it stands, even if it begins with dashes; at the end of the list the index stays
// put.
std::string nextArgument(int& index, int argc, const char* const* argv) {
    if (index + 1 >= argc) return {};
    ++index;
    return argv[index];
}

LaunchCommand parseLaunchCommand(int argc, const char* const* argv) {
    LaunchCommand command;
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = findOption(argv[i]);
        if (row == nullptr) {
            // Order matters here: an unknown argument ahead of "--play" is dropped, while a known
            // option after it still goes to the launcher. "--play --foo --jobs 4 bar" hands the
            // game "--foo" and "bar" and sets jobs to 4.
            if (command.playMode) command.gameArguments.emplace_back(argv[i]);
            continue;
        }
        const std::string value = row->takesValue ? nextArgument(i, argc, argv) : std::string();
        row->apply(command, value);
        // Later arguments are left unread, while what earlier ones set remains in the command.
        if (row->stopsReading) break;
    }
    return command;
}

int launcherMain(int argc, char** argv) {
    LaunchCommand command = parseLaunchCommand(argc, argv);
    // Tested ahead of the modes, so "--build --version" prints the text and builds nothing.
    if (command.version) {
        attachParentConsole();
        std::fputs(buildInfoText().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (command.help) return printUsage(0);
    return runMode(command);
}

} // namespace kt2l
