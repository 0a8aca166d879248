// The include lines of src/ follow the order in which the subsystems build on each other: a
// component includes only itself, the components below it and the shared leaf libraries. A CMake
// link cannot hold this, because every runtime library links the same list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What each component may include besides itself, as the subsystems build on each other:
// the recompiler needs nothing; core, kernel and io are one subsystem over the recompiler; the
// host layer sits on them; graphics, utility and media on the host layer; utility also on
// graphics. The launcher uses the recompiler and, of the runtime, only the shared leaves below.
// files/ holds shared leaves only.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"files", {}},
    {"recompiler", {}},
    {"runtime/core", {"recompiler", "runtime/kernel", "runtime/io"}},
    {"runtime/kernel", {"recompiler", "runtime/core", "runtime/io"}},
    {"runtime/io", {"recompiler", "runtime/core", "runtime/kernel"}},
    {"runtime/host", {"recompiler", "runtime/core", "runtime/kernel", "runtime/io"}},
    {"runtime/gpu", {"recompiler", "runtime/core", "runtime/kernel", "runtime/io", "runtime/host"}},
    {"runtime/utility",
     {"recompiler", "runtime/core", "runtime/kernel", "runtime/io", "runtime/host", "runtime/gpu"}},
    {"runtime/media",
     {"recompiler", "runtime/core", "runtime/kernel", "runtime/io", "runtime/host"}},
    {"launcher", {"recompiler"}},
};

// Leaf libraries that both deliverables share and that include nothing of ours above them.
const std::set<std::string> kSharedLeaves = {
    "launcher/text_encoding.h",     // UTF-8/UTF-16 conversion (kt3_text), used on every side
    "files/atomic_file.h",          // whole-file replace (kt3_atomic_file), used by every writer
    "files/temporary_name.h",       // the writers' temporary names (kt3_atomic_file)
    "runtime/host/png_codec.h",     // PNG in memory (kt3_png), the runtime's and the launcher's
    "runtime/host/game_settings.h", // kt3recomp.ini, read and written by both deliverables
};

struct Exception {
    std::string file;     // the including file, under src/
    std::string included; // a header, or a component's folder ending in '/'
    const char* why;
};

const std::vector<Exception> kExceptions = {
    {"runtime/core/boot.cpp", "runtime/",
     "boot is the composition root: it starts every subsystem in turn"},
    {"runtime/core/cpu_exports.cpp", "runtime/host/settings.h",
     "the game's frame-rate hook raises the rate when HighFrameRate is on"},
};

// The component of a path under src/: its folder, with runtime/ and its sub-folder together.
std::string componentOf(const std::string& path) {
    const size_t first = path.find('/');
    if (first == std::string::npos) return "";
    const std::string top = path.substr(0, first);
    if (top != "runtime") return top;
    const size_t second = path.find('/', first + 1);
    return second == std::string::npos ? top : path.substr(0, second);
}

// The name in a line `#include "name"`, else an empty text.
std::string quotedInclude(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return "";
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
    const size_t open = line.find_first_not_of(" \t", at + 7);
    if (open == std::string::npos || line[open] != '"') return "";
    const size_t close = line.find('"', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

bool excepted(const std::string& file, const std::string& included) {
    for (const Exception& e : kExceptions) {
        if (e.file != file) continue;
        if (e.included.back() == '/' ? included.rfind(e.included, 0) == 0 : included == e.included)
            return true;
    }
    return false;
}

// An empty text when the include is allowed, else what is wrong with it.
std::string checkInclude(const std::string& file, const std::string& included) {
    const std::string from = componentOf(file);
    const std::string to = componentOf(included);
    if (to.empty() || to == from || kSharedLeaves.count(included) || excepted(file, included))
        return "";
    const auto allowed = kMayInclude.find(from);
    if (allowed == kMayInclude.end()) return file + ": a folder the layering does not know";
    const auto rules = kMayInclude.find(to);
    if (rules == kMayInclude.end()) return ""; // a third-party header with a folder in its name
    if (allowed->second.count(to)) return "";
    return file + " includes " + included + ": " + from + " may not depend on " + to;
}

TEST(Layering, TheRuleRefusesAnIncludeAgainstTheOrder) {
    const struct {
        const char* file;
        const char* included;
        bool allowed;
    } cases[] = {
        {"runtime/gpu/display.cpp", "runtime/host/window.h", true},
        {"runtime/host/window.cpp", "runtime/gpu/display.h", false},
        {"recompiler/iso_image.cpp", "runtime/kernel/thread.h", false},
        {"runtime/media/sas_core.cpp", "runtime/gpu/display.h", false},
        {"runtime/utility/osk.cpp", "runtime/gpu/display.h", true},
        {"launcher/builder.cpp", "runtime/kernel/thread.h", false},
        {"launcher/settings_editor.h", "runtime/host/game_settings.h", true},
        {"recompiler/disc_check.cpp", "launcher/text_encoding.h", true},
        {"recompiler/disc_check.cpp", "launcher/builder.h", false},
        {"recompiler/source_writer.cpp", "files/atomic_file.h", true},
        {"files/atomic_file.cpp", "runtime/core/log.h", false},
        {"runtime/core/boot.cpp", "runtime/media/audio_mixer.h", true},
        {"runtime/core/guest_memory.cpp", "runtime/media/audio_mixer.h", false},
        {"runtime/core/cpu_exports.cpp", "runtime/host/settings.h", true},
        {"runtime/core/cpu_exports.cpp", "runtime/host/window.h", false},
        {"runtime/core/guest_memory.cpp", "runtime/host/settings.h", false},
        {"runtime/kernel/thread.cpp", "runtime/host/settings.h", false},
        {"launcher/builder.cpp", "runtime/host/settings.h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkInclude(c.file, c.included).empty(), c.allowed)
            << c.file << " -> " << c.included;
}

TEST(Layering, EveryIncludeOfTheSourceTreeFollowsTheOrder) {
    const fs::path src = fs::path(KT3_SOURCE_DIR) / "src";
    size_t includes = 0;
    std::vector<std::string> wrong;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
        const std::string file = entry.path().lexically_relative(src).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::string included = quotedInclude(line);
            if (included.empty()) continue;
            ++includes;
            const std::string problem = checkInclude(file, included);
            if (!problem.empty()) wrong.push_back(problem);
        }
    }
    EXPECT_GT(includes, 500u) << "the source tree was not found at " << src;
    for (const std::string& w : wrong) ADD_FAILURE() << w;
}

} // namespace
