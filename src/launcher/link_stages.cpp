// Stages 6 to 8: the icon files, the link (skipped when its key is unchanged) and the install of
// the runtime and game.ini. A missing or broken icon never fails a build; a failed link or copy
// does. Every file is replaced whole, so a failure never leaves half a file in place of a good one.
#include "launcher/link_stages.h"

#include <system_error>

#include "launcher/builder.h"
#include "launcher/compile_stage.h"
#include "launcher/icon_file.h"
#include "launcher/launcher_utils.h"
#include "launcher/png_codec.h"
#include "launcher/process_runner.h"
#include "launcher/sha256.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

// How much of a failed linker's output is shown, counted from its end, where the deciding message
// usually stands; the resource compiler has its own, shorter limit below.
constexpr int kLinkLogLines = 25;
constexpr int kDesktopIconSide = 256;
// The icon key when no resource goes into the game (always on Linux, which links none).
constexpr const char* kNoIconKey = "none";
constexpr int kRcLogLines = 10;

std::string gameIniHeader() {
    return "; Written by the launcher. Path to your own game disc image (UTF-8).\r\n";
}

std::string lineBreakError(const std::string& what, const fs::path& path) {
    return "The " + what + " holds a line break, which " + "cannot be stored: " + pathToUtf8(path) +
           ". Rename it or choose another one.";
}

// The system's reason at the end of an error text of the file helpers ("...: reason").
std::string reasonOf(const std::string& error) {
    // The last colon and blank are searched for, because the path in front may hold the same pair:
    // "Cannot write /a: b: No space left" gives "No space left". A text without the pair comes
    // back whole.
    const std::size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

// Writes the bytes unless the file already holds exactly them.
bool writeIfChanged(const fs::path& path, std::string_view bytes, std::string* error) {
    // An unreadable or missing file counts as different and is written. Equal contents leave the
    // file alone, along with its time stamp.
    std::vector<std::uint8_t> old;
    if (readFileBytes(path, old) &&
        std::string_view(reinterpret_cast<const char*>(old.data()), old.size()) == bytes)
        return true;
    return writeFileBytes(path, bytes, error);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A desktop entry's Exec argument: quoted, with the characters the format reserves escaped.
std::string desktopExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // Inside the quotes a backslash protects these four characters, while a percent sign is
        // doubled because it starts a field code: "100%" becomes "100%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The value itself is a string of the format, in which a backslash is escaped again.
    std::string value;
    // Second round of escaping: a dollar sign in the path is "\$" after the first loop and "\\$"
    // here. A reader undoes the string level first and the quoting after it, so the two must stay
    // in this order.
    for (char c : quoted) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

// Plain string values such as Path and Icon get only the backslash doubled; quotes or doubled
// percent signs would become part of the path.
std::string desktopString(const std::string& text) {
    std::string value;
    for (char c : text) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

} // namespace

const std::vector<std::string>& linkFlags() {
#if defined(_WIN32)
    // A window program like the Build Tools' /SUBSYSTEM:WINDOWS, with their 8 MB stack.
    static const std::vector<std::string> flags = {"-mwindows", "-Wl,--stack,8388608",
                                                   "-static-libgcc"};
#else
    // $ORIGIN is meant for the dynamic loader, which replaces it with the game's own folder, where
    // the install stage puts the runtime library. No shell may expand it on the way.
    static const std::vector<std::string> flags = {"-Wl,-rpath,$ORIGIN", "-lm"};
#endif
    return flags;
}

// The game exports its direct table for the runtime; no import library or export file for that.
const char* const kMsvcLinkFlags =
    "/nologo /machine:x64 /INCREMENTAL:NO /SUBSYSTEM:WINDOWS /ENTRY:mainCRTStartup /STACK:8388608 "
    "/MANIFEST:EMBED /NOIMPLIB /NOEXP";
// Also hashed into the link key, so a change to this list makes an existing game link again.
const char* const kMsvcSystemLibraries =
    "kernel32.lib user32.lib gdi32.lib winspool.lib shell32.lib ole32.lib oleaut32.lib uuid.lib "
    "comdlg32.lib advapi32.lib";

std::vector<std::string> msvcLinkResponseLines(const fs::path& exe,
                                               const std::vector<fs::path>& objects,
                                               const fs::path& resource,
                                               const fs::path& runtimeLibrary) {
    // Paths are quoted one by one, but the flags and the system libraries go in as they are: each
    // of those lines holds several arguments divided by blanks, and quotes would turn them into
    // one.
    std::vector<std::string> lines = {kMsvcLinkFlags, "/OUT:" + quoteArgument(pathToUtf8(exe))};
    for (const fs::path& object : objects) lines.push_back(quoteArgument(pathToUtf8(object)));
    if (!resource.empty()) lines.push_back(quoteArgument(pathToUtf8(resource)));
    lines.push_back(quoteArgument(pathToUtf8(runtimeLibrary)));
    lines.push_back(kMsvcSystemLibraries);
    return lines;
}

// The flags as one text for the link key; their order counts, so moving a flag relinks as well.
std::string linkFlagsText() {
    std::string text;
    for (const std::string& flag : linkFlags()) text += (text.empty() ? "" : " ") + flag;
    return text;
}

// The files the install stage copies from the launcher's sdk folder to the game's folder. The
// names must match what the linked game asks its loader for.
const std::vector<std::string>& runtimeFiles() {
#if defined(_WIN32)
    static const std::vector<std::string> files = {"kt3runtime.dll"};
#else
    static const std::vector<std::string> files = {"libkt3runtime.so"};
#endif
    return files;
}

// On Windows the linker takes an import library, which is a different file from the DLL that gets
// installed. On Linux both are the same shared library, which lets the install stage reuse the
// digest made for the link key.
const char* runtimeLinkLibrary() {
#if defined(_WIN32)
    return "kt3runtime.lib";
#else
    return "libkt3runtime.so";
#endif
}

bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string gnuResponseArgument(std::string_view argument) {
    std::string quoted;
    for (char c : argument) {
        if (c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '\\' || c == '\v' || c == '\f')
            quoted += '\\';
        quoted += c;
    }
    // An empty argument would vanish between the separators, so it is written as a pair of quotes.
    return quoted.empty() ? "''" : quoted;
}

bool linkResponseText(const fs::path& exe, const std::vector<fs::path>& objects,
                      const fs::path& runtimeLibrary, std::string& text, std::string& error) {
    // The form without an icon resource: the empty path makes the full version leave that line
    // out.
    return linkResponseText(exe, objects, fs::path(), runtimeLibrary, text, error);
}

bool linkResponseText(const fs::path& exe, const std::vector<fs::path>& objects,
                      const fs::path& resource, const fs::path& runtimeLibrary, std::string& text,
                      std::string& error) {
    // Every path is checked before anything is written to text, so a refusal names the path in
    // error and leaves text as it was.
    std::vector<fs::path> paths = {exe};
    paths.insert(paths.end(), objects.begin(), objects.end());
    if (!resource.empty()) paths.push_back(resource);
    paths.push_back(runtimeLibrary);
    for (const fs::path& p : paths) {
        if (holdsLineBreak(pathArgument(p))) {
            error = lineBreakError("path", p);
            return false;
        }
    }
    // One argument per line, in the order the linker needs: libraries follow the objects that use
    // them, because a GNU linker resolves symbols from left to right. That is why the flags, with
    // -lm among them, come last.
    text = "-o\n" + gnuResponseArgument(pathArgument(exe)) + "\n";
    for (const fs::path& object : objects) text += gnuResponseArgument(pathArgument(object)) + "\n";
    if (!resource.empty()) text += gnuResponseArgument(pathArgument(resource)) + "\n";
    text += gnuResponseArgument(pathArgument(runtimeLibrary)) + "\n";
    for (const std::string& flag : linkFlags()) text += gnuResponseArgument(flag) + "\n";
    return true;
}

std::vector<std::uint8_t> utf16ResponseFile(const std::vector<std::string>& lines) {
    // The two leading bytes are the UTF-16 little-endian byte order mark, by which link.exe
    // recognizes the encoding. Each unit then goes low byte first, so "A" becomes 41 00.
    std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
    for (const std::string& line : lines) {
        for (char16_t unit : utf8ToWide(line + "\r\n")) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    return bytes;
}

// The icon is named without a folder, so the resource compiler must be started in the folder that
// holds game.ico. exeName is inserted without escaping and must hold no quote or backslash. The
// text is part of the icon key, so editing it relinks a game that has an icon.
std::string gameRcText(const std::string& exeName) {
    return "// Generated by the launcher at recompile time. Lives only in the install folder.\n"
           "1 ICON \"game.ico\"\n"
           "1 VERSIONINFO\n"
           "FILEVERSION 1,0,0,0\n"
           "PRODUCTVERSION 1,0,0,0\n"
           "FILEOS 0x40004\n"
           "FILETYPE 0x1\n"
           "BEGIN\n"
           "  BLOCK \"StringFileInfo\"\n"
           "  BEGIN\n"
           "    BLOCK \"040904b0\"\n"
           "    BEGIN\n"
           "      VALUE \"FileDescription\", \"PSP static recompilation (built locally from your "
           "own disc)\"\n"
           "      VALUE \"ProductName\", \"Kestrada Recompiled\"\n"
           "      VALUE \"OriginalFilename\", \"" +
           exeName +
           "\"\n"
           "      VALUE \"FileVersion\", \"1.0.0.0\"\n"
           "    END\n"
           "  END\n"
           "  BLOCK \"VarFileInfo\"\n"
           "  BEGIN\n"
           "    VALUE \"Translation\", 0x409, 1200\n"
           "  END\n"
           "END\n";
}

bool gameIniText(const fs::path& iso, std::string& text, std::string& error) {
    const std::string path = pathToUtf8(iso);
    // The file has one setting per line, so a line break in the path would cut IsoPath short and
    // turn the rest into another line.
    if (holdsLineBreak(path)) {
        error = lineBreakError("disc image path", iso);
        return false;
    }
    text = gameIniHeader() + "IsoPath=" + path + "\r\n";
    return true;
}

bool desktopEntryText(const fs::path& exe, const fs::path& icon, std::string& text,
                      std::string& error) {
    // Each entry of the format is one line, so both paths are checked before the text is built.
    // The folder written to Path is a part of exe and needs no check of its own.
    for (const fs::path& p : {exe, icon}) {
        if (holdsLineBreak(pathToUtf8(p))) {
            error = lineBreakError("path", p);
            return false;
        }
    }
    text = "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestrada Recompiled\n"
           "Comment=PSP static recompilation (built locally from your own disc)\n"
           "Exec=" +
           desktopExecArgument(pathToUtf8(exe)) +
           "\n"
           "Path=" +
           desktopString(pathToUtf8(exe.parent_path())) +
           "\n"
           "Icon=" +
           desktopString(pathToUtf8(icon)) +
           "\n"
           "Terminal=false\n"
           "Categories=Game;\n";
    return true;
}

bool Builder::iconStage() {
    enterStage(kStageIcon, "Converting the disc icon");
    // Both values are reset to "no icon" first. Each early return below then leaves them agreeing
    // with each other, and the link neither names a stale resource nor keys on one.
    resourcePath_.clear();
    iconKey_ = kNoIconKey;
#if defined(_WIN32)
    return windowsIconStage();
#else
    if (discIcon_.empty()) {
        warn("The disc has no ICON0.PNG; the executable will use the default icon.");
        return true;
    }
    RgbaImage image;
    std::string error;
    // Like the other failures here, this one warns and returns true, because false would end the
    // build.
    if (!decodePng(discIcon_.data(), discIcon_.size(), image, &error)) {
        warn("The disc icon could not be decoded (" + error + "); continuing without an icon.");
        return true;
    }
    const fs::path ico = options_.outDir / "build" / "res" / "game.ico";
    if (!writeIco(image, iconSizes, ico, &error)) {
        warn("Could not write the icon (" + error + ": " + pathToUtf8(ico) +
             "); continuing without an icon.");
        return true;
    }
    // Desktops take the icon as a PNG file and the entry that names it.
    const fs::path exe = gameExePath(options_.outDir);
    // The endings are appended, not exchanged, so a dot in the game's own name survives.
    fs::path png = exe, desktop = exe;
    png += ".png";
    desktop += ".desktop";
    // Writes the picture first and the entry that names it second, and stops at the first failure
    // with the reason in error. Files that already have the right contents are left alone.
    auto writeDesktopFiles = [&] {
        std::vector<std::uint8_t> bytes;
        if (!encodePng(fitSquare(image, kDesktopIconSide, 0.03), bytes)) {
            error = "PNG encoding failed";
            return false;
        }
        std::string entry;
        return writeIfChanged(
                   png, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   &error) &&
               desktopEntryText(exe, png, entry, error) && writeIfChanged(desktop, entry, &error);
    };
    if (!writeDesktopFiles()) {
        warn("Could not write the icon (" + error + "); continuing without an icon.");
        return true;
    }
    log(kLineOk, "Icon built from the disc's ICON0 (" + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + " -> 256/64/48/32/16)");
    return true;
#endif
}

#if defined(_WIN32)
// The disc icon as the executable's icon resource, compiled by rc.exe (or windres).
bool Builder::windowsIconStage() {
    const std::string noIcon =
        "The disc has no ICON0.PNG; the executable will use the default icon.";
    // Without a resource compiler the game links with no icon. The warning about the disc's icon
    // is still given, since nothing else would mention it.
    if (toolchain_->rcExe.empty()) {
        if (discIcon_.empty())
            warn(noIcon); // the missing resource compiler was reported in stage 1
        return true;
    }
    if (discIcon_.empty()) {
        warn(noIcon);
        return true;
    }
    RgbaImage image;
    std::string error;
    if (!decodePng(discIcon_.data(), discIcon_.size(), image, &error)) {
        warn("The disc icon could not be decoded (" + error + "); continuing without an icon.");
        return true;
    }
    const fs::path res = options_.outDir / "build" / "res";
    // All three lie in the folder the compiler is started in, so its arguments and the script can
    // use bare names and no path needs quoting.
    const fs::path ico = res / "game.ico", rc = res / "game.rc", compiled = res / "game.res";
    const fs::path logPath = options_.outDir / "build" / "logs" / "rc.log";
    if (!writeIco(image, iconSizes, ico, &error)) {
        warn("Could not write the icon (" + error + "); continuing without an icon.");
        return true;
    }
    const std::string script = gameRcText(pathToUtf8(gameExeName()));
    writeFileBytes(rc, script);
    std::error_code ec;
    fs::remove(compiled, ec); // only this run's output counts

    CommandLine command{pathArgument(toolchain_->rcExe)};
    // The two families of tools take different switches for the same work. The output is called
    // game.res in both cases, so the check after the run and the link need no distinction.
    if (toolchain_->kind == ToolchainKind::Msvc)
        command.insert(command.end(), {"/nologo", "/fo", "game.res", "game.rc"});
    else
        command.insert(command.end(), {"--input-format=rc", "--output-format=coff", "-i", "game.rc",
                                       "-o", "game.res"});
    const std::string tool = pathToUtf8(toolchain_->rcExe.filename());
    // Without a job the tool still runs: each use below passes null instead.
    KillOnCloseJob job = createKillOnCloseJob();
    SpawnedProcess compiler;
    if (!spawnLogged(command, toolchain_->environmentBlock, res, logPath, job ? &job : nullptr,
                     compiler, &error)) {
        warn("Could not run " + tool + " (" + error + "); continuing without an icon.");
        return true;
    }
    const int code = waitProcess(compiler.process, cancel_, job ? &job : nullptr);
    compiler.process.reset();
    const std::string output = finishToolLog(compiler);
    // Cancelling is checked before the exit code, so a tool stopped by the user isn't reported as
    // a failed icon.
    if (cancel_.load()) throw Cancelled{};
    // Exit code 0 is not enough; the file was removed before the run, so finding it shows that
    // this run made it.
    if (code != 0 || !fs::is_regular_file(compiled, ec)) {
        warn(tool + " failed; continuing without an icon:\n" + tailLinesOf(output, kRcLogLines));
        return true;
    }
    // The key is built from what goes into the resource, the icon file and the script, not from
    // the compiled result. A changed picture or changed text therefore relinks the game.
    Sha256 hasher;
    hasher.updateFile(ico);
    hasher.update(script);
    iconKey_ = hasher.sha256Hex();
    // Set only after every step has succeeded, together with the key; before this point the link
    // sees no resource at all.
    resourcePath_ = compiled;
    log(kLineOk, "Icon resource built from the disc's ICON0 (" + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + " -> 256/64/48/32/16)");
    return true;
}
#endif

// Worked out once at the start of the link stage and handed to each step, so they agree on the
// files. The build folder is also the linker's working folder.
struct Builder::LinkPaths {
    fs::path build, exe, runtime;
    fs::path key, rsp, log; // link.key, link.rsp and the linker's output
};

// This build's link key against what the last link recorded.
struct Builder::LinkCheck {
    // The key of the present inputs, which storeLinkedGame writes down once the link has
    // succeeded.
    std::string key;
    bool sameKey = false; // the last link recorded this key and the game it made
    std::string damage;   // why the game is not the one the last link made; empty when it is
};

namespace {

// link.key: the key, LF, then the size and digest of the game that link made, LF.
constexpr std::size_t kLinkKeySize = 64;

// With a key of 64 characters the first line feed stands at index 64 and the record starts at 65;
// the length less 66 leaves out the key and both line feeds. A text of 100 characters thus has a
// record of 34. A file cut short lacks the last line feed and is turned down, which leads to a new
// link.
bool parseLinkKeyFile(const std::string& text, FileRecord& linked) {
    return text.size() > kLinkKeySize + 1 && text[kLinkKeySize] == '\n' && text.back() == '\n' &&
           parseFileRecord(
               std::string_view(text).substr(kLinkKeySize + 1, text.size() - kLinkKeySize - 2),
               linked);
}

// The error of a link that failed with `code`, from the end of the linker's output.
std::string linkFailure(const std::string& tail, int code, const fs::path& exe,
                        const std::string& logNote) {
#if defined(_WIN32)
    // link.exe says LNK1104, ld "cannot open output file ...: Permission denied".
    const bool busy = contains(tail, "LNK1104") || contains(tail, "Permission denied");
#else
    const bool busy = contains(tail, "Text file busy");
#endif
    // The game's name must appear as well, because the same messages come up for other files the
    // linker can't open, and closing the game wouldn't help there.
    if (busy && contains(tail, pathToUtf8(exe.filename())))
        return "Cannot write " + pathToUtf8(exe) +
               ". Is the game still running? Close it and try again.";
    // Only a runtime library that is not the one this launcher ships lacks the entry.
    if (contains(tail, "undefined reference to `kt2_run'"))
        return "Linking failed: the runtime library in the sdk folder has no game entry (kt2_run); "
               "reinstall the launcher. " +
               logNote;
    return "Linking failed (exit code " + std::to_string(code) + "). " + logNote;
}

} // namespace

// The old key file has to be read before it is removed, and it is removed before the linker
// starts. A link that fails or is interrupted then leaves no key behind that could vouch for a
// half-made game. The last three steps run in order, and the first that fails ends the stage.
bool Builder::linkStage() {
    enterStage(kStageLink, "Linking the game executable");
    const LinkPaths paths = linkPaths();
    const LinkCheck last = checkLastLink(paths);
    if (skipLinkIfCurrent(last, paths)) return true;
    linkSkipped_ = false;
    std::error_code ec;
    fs::remove(paths.key, ec);
    return writeLinkResponseFile(paths) && runLinker(paths) && storeLinkedGame(paths, last.key);
}

// Only joins names; nothing is read or created here.
Builder::LinkPaths Builder::linkPaths() const {
    LinkPaths paths;
    paths.build = options_.outDir / "build";
    paths.exe = gameExePath(options_.outDir);
    paths.runtime = options_.launcherDir / "sdk" / runtimeLinkLibrary();
    paths.key = paths.build / "link.key";
    paths.rsp = paths.build / "link.rsp";
    paths.log = paths.build / "logs" / "link.log";
    return paths;
}

// The key covers the linker and its flags, the objects by name and contents (so a recompiled
// object that came out different relinks), the runtime library and the icon. The game the last
// link recorded is checked while the runtime library is hashed.
Builder::LinkCheck Builder::checkLastLink(const LinkPaths& paths) {
    Sha256 hasher;
    // The flags text hashed must be the one this toolchain is given, or a change to it would go
    // unnoticed and an old game be kept.
    if (toolchain_->kind == ToolchainKind::Msvc) {
        hasher.update(kMsvcLinkFlags);
        hasher.update(kMsvcSystemLibraries);
    } else {
        hasher.update(linkFlagsText());
    }
    hasher.update(pathToUtf8(toolchain_->linkExe));
    for (const CompileUnit& unit : units_) {
        const std::string name = pathToUtf8(unit.objPath.filename());
        const auto record = objectRecords_.find(name);
        // A unit without a record adds its name alone, so the key changes once its digest is
        // known. The units are hashed in list order, which is also the order the linker gets them
        // in.
        hasher.update(name + " " + (record == objectRecords_.end() ? "" : record->second.digest));
    }
    std::vector<std::uint8_t> oldBytes;
    const std::string oldKey =
        readFileBytes(paths.key, oldBytes) ? std::string(oldBytes.begin(), oldBytes.end()) : "";
    FileRecord linked;
    // A full rebuild ignores the old record, and so does a missing or damaged key file, which
    // reads as an empty text. Without a record the game isn't examined and a link follows.
    const bool recorded = !options_.fullRebuild && parseLinkKeyFile(oldKey, linked);
    LinkCheck check;
    runtimeRecord_ = FileRecord{};
    bool runtimeRead = false;
    runTasks(recorded ? 2 : 1, 2, [&](std::size_t task) {
        // The two tasks may run at once and write to different variables, so they need no lock;
        // runTasks returns after both are done, and the results are read only then.
        if (task == 0) runtimeRead = recordFile(paths.runtime, runtimeRecord_);
        else check.damage = fileDamage(paths.exe, linked);
    });
    // An empty path tells the install stage that there is no usable digest of the runtime, so it
    // hashes its source itself.
    runtimeRecordPath_ = runtimeRead ? paths.runtime : fs::path();
    hasher.update(runtimeRecord_.digest);
    hasher.update(iconKey_);
    check.key = hasher.sha256Hex();
    // Compares 65 characters, the new key and its line feed, with the start of the file; the
    // record of the game behind them is judged separately by fileDamage.
    check.sameKey = recorded && oldKey.compare(0, kLinkKeySize + 1, check.key + "\n") == 0;
    return check;
}

// When the game the last link made is this build's and whole, nothing is linked.
bool Builder::skipLinkIfCurrent(const LinkCheck& last, const LinkPaths& paths) {
    if (!last.sameKey) return false;
    // The inputs are unchanged but the game on disk was altered or is gone, so the matching key
    // alone must not skip the link.
    if (!last.damage.empty()) {
        warn("The game executable " + pathToUtf8(paths.exe) +
             " is not the one the last link made (" + last.damage + "); linking it again.");
        return false;
    }
    linkSkipped_ = true;
    log(kLineOk, "Game executable is up to date (nothing to link).");
    // Taken after log has returned and held to the end, because the weights and the estimate are
    // shared. updateEstimate runs under this lock and must not take the same mutex again.
    std::lock_guard<std::mutex> lock(mutex_);
    weights_[kStageLink] = 0.05;
    updateEstimate();
    return true;
}

bool Builder::writeLinkResponseFile(const LinkPaths& paths) {
    std::vector<fs::path> objects;
    for (const CompileUnit& unit : units_) objects.push_back(unit.objPath);
    std::string rsp, error;
    if (toolchain_->kind == ToolchainKind::Msvc) {
        // Microsoft's linker gets UTF-16, so paths outside the system's code page survive; the
        // other toolchains get the text built by linkResponseText.
        const std::vector<std::uint8_t> bytes = utf16ResponseFile(
            msvcLinkResponseLines(paths.exe, objects, resourcePath_, paths.runtime));
        if (!writeFileBytes(paths.rsp, bytes.data(), bytes.size(), &error))
            return fail("Cannot write " + pathToUtf8(paths.rsp));
        return true;
    }
    if (!linkResponseText(paths.exe, objects, resourcePath_, paths.runtime, rsp, error))
        return fail(error);
    if (!writeFileBytes(paths.rsp, rsp, &error))
        return fail("Cannot write " + pathToUtf8(paths.rsp) + ": " + reasonOf(error));
    return true;
}

bool Builder::runLinker(const LinkPaths& paths) {
    const std::string tool = pathToUtf8(toolchain_->linkExe.filename());
    KillOnCloseJob job = createKillOnCloseJob();
    SpawnedProcess linker;
    std::string error;
    // The arguments go through the response file, since a game of many objects could exceed the
    // system's limit for a command line.
    if (!spawnLogged({pathArgument(toolchain_->linkExe), "@" + pathArgument(paths.rsp)},
                     toolchain_->environmentBlock, paths.build, paths.log, job ? &job : nullptr,
                     linker, &error))
        return fail("Could not start " + tool + ": " + error);
    const int code = waitProcess(linker.process, cancel_, job ? &job : nullptr);
    linker.process.reset();
    std::string logError;
    const std::string output = finishToolLog(linker, &logError);
    // Checked before the exit code: a linker stopped by a cancel ends with an error too, and the
    // stage must end as cancelled, not as failed.
    if (cancel_.load()) throw Cancelled{};
    if (code == 0) return true;
    // The same tail serves the log and the diagnosis, so linkFailure recognizes only messages
    // within these last lines.
    const std::string tail = tailLinesOf(output, kLinkLogLines);
    if (!tail.empty()) log(kLineError, tail);
    return fail(linkFailure(tail, code, paths.exe, toolLogNote(paths.log, logError, tail)));
}

// The game reaches the disk before the key that vouches for it; without the key the next build
// only links once more.
bool Builder::storeLinkedGame(const LinkPaths& paths, const std::string& linkKey) {
    FileRecord game;
    std::string error;
    // Syncing the file secures its contents, syncing the folder its name. Both must succeed before
    // the key is written, or a power cut could leave a key for a game that never reached the disk.
    if (!syncFile(paths.exe, &error) || !syncFolder(paths.exe.parent_path(), &error))
        return fail("The linked game cannot be stored: " + error);
    // The size and digest are read back from the finished file, and the next build compares the
    // game with them.
    if (!recordFile(paths.exe, game))
        return fail("The linked game cannot be read back: " + pathToUtf8(paths.exe));
    writeFileBytes(paths.key, linkKey + "\n" + fileRecordText(game) + "\n");
    log(kLineOk, "Linked " + pathToUtf8(paths.exe.filename()) + " (" + formatSize(game.size) + ")");
    return true;
}

bool Builder::installStage() {
    enterStage(kStageInstall, "Copying runtime files");
    int found = 0, updated = 0;
    for (const std::string& name : runtimeFiles()) {
        const fs::path source = options_.launcherDir / "sdk" / name;
        const fs::path target = options_.outDir / name;
        ++found;
        // One error code per query, so that a missing target can be told from a missing source. e3
        // is used again below to see whether there is a source time to copy.
        std::error_code e1, e2, e3, e4;
        const auto sourceSize = fs::file_size(source, e1);
        const auto targetSize = fs::file_size(target, e2);
        const auto sourceTime = fs::last_write_time(source, e3);
        const auto targetTime = fs::last_write_time(target, e4);
        // Size and time are the quick test. Only when both agree are the contents compared, which
        // catches a copy changed without a trace in either; if one differs, the file is copied
        // without hashing.
        if (!e1 && !e2 && !e3 && !e4 && sourceSize == targetSize && sourceTime == targetTime) {
            // The library the game links against is hashed for the link key already.
            FileRecord sourceRecord = runtimeRecord_;
            // Reused only if that very file was hashed for the link, which can hold on Linux; on
            // Windows the link used the import library, so the DLL is read here.
            if (source != runtimeRecordPath_ && !recordFile(source, sourceRecord))
                return fail("Cannot read " + pathToUtf8(source));
            const std::string damage = fileDamage(target, sourceRecord);
            // Identical files are skipped without counting as updated, which keeps the up-to-date
            // result below possible.
            if (damage.empty()) continue;
            warn("The copy of " + name + " in the install folder is damaged (" + damage +
                 "); replacing it.");
        }
        // A new file renamed into place: a game still running keeps the library it has mapped.
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!readFileBytes(source, bytes)) error = "cannot read " + pathToUtf8(source);
        else if (!writeFileBytes(target, bytes.data(), bytes.size(), &error))
            error = reasonOf(error);
        else if (!e3)
            fs::last_write_time(target, sourceTime, e4); // so the next build finds it current
        // Failing to set the time stamp is not an error here: its result goes to e4, and the only
        // effect is that the next build copies the file again.
        if (!error.empty())
            return fail("Cannot copy " + name + " to the install folder (" + error +
                        "). Is the game still running?");
        ++updated;
    }

    std::string ini, error;
    if (!gameIniText(options_.iso, ini, error)) return fail(error);
    // Written after the libraries and not counted in updated, so a new disc image path alone
    // doesn't make the build count as work done.
    if (!writeIfChanged(options_.outDir / "game.ini", ini, &error))
        return fail("Cannot write game.ini: " + reasonOf(error));
    log(kLineInfo, "Runtime files: " + std::to_string(updated) + " of " +
                       countOf(std::size_t(found), "file") + " updated");
    {
        // state_ is shared, so it is changed under the mutex. The braces end the lock before
        // setProgress and log are called.
        std::lock_guard<std::mutex> lock(mutex_);
        // Sources made again count as work done, even when they came out as they were.
        state_.upToDate = !compiledAny_ && linkSkipped_ && updated == 0 && changedSources_ == 0;
    }
    setProgress(1.0f);
    log(kLineOk, "Ready to play: " + pathToUtf8(gameExePath(options_.outDir)) + "  (total " +
                     formatDuration(elapsedSeconds()) + ")");
    return true;
}

} // namespace kt2l
