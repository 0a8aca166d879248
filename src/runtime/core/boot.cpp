// kt2_run reads as the boot: paths, log, settings, options, checks, modules, bindings, services,
// the first thread, the scheduler, the end.

#include "runtime/core/boot.h"

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "kt2_runtime.h"
#include "recompiler/build_info.h"
#include "recompiler/disc_profile.h"
#include "recompiler/iso_image.h"
#include "recompiler/param_sfo.h"
#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"
#include "recompiler/sha1.h"
#include "runtime/core/crash_handler.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/gpu/display.h"
#include "runtime/gpu/renderer.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "runtime/io/file_io.h"
#include "runtime/io/io_path.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/kernel/module_manager.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"
#include "runtime/media/atrac_decoder.h"
#include "runtime/media/audio_mixer.h"
#include "runtime/utility/game_data_install.h"
#include "runtime/utility/save_storage.h"

namespace kt2rt {
namespace {

namespace fs = std::filesystem;

constexpr u32 kNidModuleStartThreadParameter = 0x0F7C276C;
constexpr u32 kNidModuleStop = 0xCEE8593C;
constexpr u32 kFirstModuleReserveStart = 0x08800000;
constexpr s32 kDefaultPriority = 32;
constexpr u32 kDefaultStackSize = 0x40000;
constexpr u32 kMinStackSize = 4096;
constexpr u32 kBootArgSize = 256;
constexpr char kBootPath[] = "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN";
constexpr char kBootDir[] = "disc0:/PSP_GAME/SYSDIR";
constexpr char kParamSfoPath[] = "PSP_GAME/PARAM.SFO";
constexpr char kIconPath[] = "PSP_GAME/ICON0.PNG";

// Empty unless setExecutableDirForTesting was called, which must happen before kt2_run, as
// setUpPaths derives all other paths from it.
fs::path testExeDir;

// Where the first thread starts, from the first module.
struct FirstThread {
    u32 entry = 0;
    u32 gp = 0;
    s32 priority = kDefaultPriority;
    u32 stackSize = kDefaultStackSize;
    u32 attr = 0;
};

u32 roundDown256(u32 v) { return v & ~0xFFu; }
// 0x08A05678 becomes 0x08A05700, while a multiple of 256 stays as it is.
u32 roundUp256(u32 v) { return (v + 0xFFu) & ~0xFFu; }

// The address must lie in reserved guest memory whose contents are already loaded; memcpy spares
// the read any alignment rule.
u32 readGuestWord(u32 address) {
    u32 v = 0;
    std::memcpy(&v, guestPointer(address), sizeof v);
    return v;
}

// The paths beside the executable, and the memory stick's save folder made ready.
void setUpPaths() {
    RuntimePaths& paths = runtimePaths();
    paths.exeDir = testExeDir.empty() ? executableDir() : testExeDir;
    paths.settingsPath = paths.exeDir / "kt3recomp.ini";
    paths.logPath = paths.exeDir / "kt3recomp.log";
    paths.memstickDir = paths.exeDir / "memstick";
    std::error_code error;
    // With the error code the call does not throw, so boot goes on even when the folder cannot be
    // made.
    fs::create_directories(paths.memstickDir / "PSP" / "SAVEDATA", error);
}

void logBuild(const Kt2GameImage& image) {
    const BuildInfo& info = buildInfo();
    logMessage(kLogInfo, "BOOT", "%s runtime %s, ABI %u", info.product, versionLine(info).c_str(),
               image.abiVersion);
    logMessage(kLogInfo, "BOOT", "built with %s (%s), branch %s, commit %s", info.compiler,
               info.configuration, info.branch, info.fullCommit);
}

// Mounts the disc image and checks its id; returns the disc's profile row.
const DiscProfile& mountAndCheckDisc() {
    const fs::path& iso = runtimePaths().isoPath;
    if (iso.empty() || !io::mountDisc(iso)) {
        fatal(
            "Could not open the game disc image:\n%s\n\nRun the launcher and select your game ISO.",
            pathToUtf8(iso).c_str());
    }
    ParamSfo sfo;
    std::vector<u8> bytes;
    const DiscProfile* profile = nullptr;
    // An unreadable file, one that does not parse and an unknown id all leave the profile null and
    // end in the same message below. The dereference at the end relies on fatal not returning.
    if (io::discImage().readFile(kParamSfoPath, bytes) && parseParamSfo(bytes, sfo)) {
        profile = findDiscProfile(sfo.getString("DISC_ID").c_str());
    }
    if (profile == nullptr) fatal("The selected disc image is not a supported Kestrada disc.");
    logMessage(kLogInfo, "BOOT", "disc %s (%s)", profile->discId, profile->title);
    return *profile;
}

// Reads a module's executable from the disc and checks it against the one that was recompiled.
PspModule readModule(const PspModuleEntry& row) {
    std::vector<u8> file;
    if (!io::discImage().readFile(row.path, file)) fatal("Missing %s on disc", row.path);
    std::vector<u8> elf;
    ExeStatus status = extractElf(file, elf);
    // NotEncrypted is no failure here: both statuses go on with the bytes in elf.
    if (status != ExeStatus::Ok && status != ExeStatus::NotEncrypted) {
        fatal("Could not load %s: %s", row.path, exeStatusText(status));
    }
    // The digest covers the extracted ELF, not the file as it lies on the disc, and is compared
    // before anything is parsed or copied to guest memory.
    if (sha1Hex(elf) != (row.sha1 ? row.sha1 : "")) {
        fatal(
            "%s on this disc does not match the one the game was recompiled from.\nRe-run the launcher.",
            row.path);
    }
    PspModule module;
    std::string error;
    if (!loadPspModule(elf, row.loadAddr, module, &error)) {
        fatal("Could not load %s: %s", row.path, error.c_str());
    }
    return module;
}

// Copies every segment whole, zero-filled past its file bytes; none may reach past guest memory.
void copySegments(const PspModuleEntry& row, const PspModule& module) {
    for (const PspSegment& s : module.segments) {
        // The sum is taken in 64 bits so that it cannot wrap: 0x08800000 plus a size of 0xFFFFFFFF
        // gives 0x1087FFFFF, which fails the test, where 32 bits would give 0x087FFFFF. The data
        // size is tested too, because the copy below reads memSize bytes from it.
        u64 start = s.vaddr & kGuestAddressMask;
        if (start + s.memSize > kGuestMemorySize || s.data.size() < s.memSize) {
            fatal("Could not load %s: %s", row.path, "segment outside guest memory");
        }
    }
    // Copying starts only once every segment has passed, so a bad one leaves guest memory without
    // half a module.
    for (const PspSegment& s : module.segments) {
        std::memcpy(guestPointer(s.vaddr), s.data.data(), s.memSize);
    }
}

// Records the module's exports, and what the first thread or a later load needs of it.
void recordModule(u32 index, const PspModuleEntry& row, const PspModule& module,
                  FirstThread& first) {
    for (const PspExportLibrary& library : module.exports) {
        // The library without a name is not offered to other modules; the search for the stop
        // function below looks only there.
        if (library.name.empty()) continue;
        for (const PspNidAddress& f : library.functions)
            addGuestExport(library.name.c_str(), f.nid, f.address);
    }
    // A module that names no start function begins at its ELF entry point instead.
    u32 start = module.moduleStart != 0 ? module.moduleStart : module.entry;
    if (index == 0) {
        first.entry = start;
        first.gp = module.gp;
        for (const PspExportLibrary& library : module.exports) {
            for (const PspNidAddress& v : library.variables) {
                if (v.nid != kNidModuleStartThreadParameter) continue;
                // These words are read from guest memory, not from the ELF, so copySegments must
                // have run for this module. Without such a variable the defaults of FirstThread
                // stand.
                first.priority = static_cast<s32>(readGuestWord(v.address + 4));
                first.stackSize = readGuestWord(v.address + 8);
                first.attr = readGuestWord(v.address + 12);
            }
        }
        // The first module is started by startFirstThread, so it is not registered for a later
        // load.
        return;
    }
    u32 stop = 0;
    for (const PspExportLibrary& library : module.exports) {
        if (!library.name.empty()) continue;
        for (const PspNidAddress& f : library.functions) {
            if (f.nid == kNidModuleStop) stop = f.address;
        }
    }
    std::string key = row.path;
    // The key is the upper-case file name alone: "a/b/mod.prx" gives "MOD.PRX". Without a slash
    // rfind returns npos, which plus one is 0, and the whole path is kept.
    key = toUpper(key.substr(key.rfind('/') + 1));
    kernel::registerRecompiledModule(key, start, stop, module.gp);
}

// Loads every module of the image, in order, and reserves the memory it takes.
FirstThread loadModules(const Kt2GameImage& image) {
    FirstThread first;
    for (u32 i = 0; i < image.moduleCount; ++i) {
        const PspModuleEntry& row = image.modules[i];
        PspModule module = readModule(row);
        copySegments(row, module);
        // The first module's block begins at a fixed address whatever its load address. A later
        // one spans whole 256-byte units: loaded at 0x08A01234 and ending at 0x08A05678, it
        // reserves 0x4500 bytes from 0x08A01200.
        u32 from = i == 0 ? kFirstModuleReserveStart : roundDown256(row.loadAddr);
        u32 to = roundUp256(module.highAddress);
        // The subtraction is unsigned, so an end at or below the start must not reach it.
        if (to > from) kernel::reserveMemory(from, to - from, module.name);
        logMessage(kLogInfo, "BOOT", "loaded %s (%s) at %08x-%08x", module.name.c_str(), row.path,
                   module.base, module.highAddress);
        recordModule(i, row, module, first);
    }
    return first;
}

// Opens the window with its OpenGL context and puts the disc's icon on it.
void openWindow(const DiscProfile& profile) {
    if (!host::init(std::string(profile.title) + " - Recompiled")) {
        fatal("Could not create the game window (OpenGL 3.3 is required).");
    }
    std::vector<u8> icon;
    // The icon is optional: a disc without it keeps the window as it is.
    if (io::discImage().readFile(kIconPath, icon)) host::setWindowIcon(icon);
}

// Starts the renderer, the ATRAC decoder, audio and the display, in the order they depend on
// each other.
void startServices() {
    // The window must be open by now, since openWindow makes the OpenGL context that the renderer
    // draws with.
    gpu::rendererInit();
    if (media::registerNativeAtracDecoder()) {
        logMessage(kLogInfo, "BOOT", "ATRAC3plus decoder: native (src/runtime/media/atrac3plus)");
    }
    audioInit();
    displayInit();
}

// Creates and starts "user_main" with its boot argument and current directory.
void startFirstThread(const FirstThread& first) {
    // Values outside the accepted range fall back to the default and are not clamped: priority 200
    // becomes 32, and a stack of 2048 bytes becomes 0x40000.
    s32 priority = first.priority >= 8 && first.priority <= 119 ? first.priority : kDefaultPriority;
    u32 stackSize = first.stackSize >= kMinStackSize ? first.stackSize : kDefaultStackSize;
    u32 uid =
        kernel::createThread("user_main", first.entry, priority, stackSize, first.attr, first.gp);
    // The returned value is either a thread's uid or an error code, and looking the thread up
    // tells them apart.
    if (kernel::findThread(uid) == nullptr) {
        fatal("Could not create the game's first thread (error 0x%08x).", uid);
    }
    u32 args = 0;
    if (kernel::allocMemory(kBootArgSize, static_cast<s32>(kernel::AllocType::High), 0, "bootargs",
                            &args) == 0) {
        fatal("Could not allocate the boot argument of the game's first thread.");
    }
    writeGuestString(args, kBootPath, kBootArgSize);
    io::setCurrentDir(kBootDir);
    // The length counts the closing zero: 32 characters of path make 33 bytes. The string and the
    // current directory are set before the thread can run.
    kernel::startThread(uid, sizeof kBootPath, args);
    logMessage(kLogInfo, "BOOT", "starting user_main at %08x (prio %x, stack %x)", first.entry,
               static_cast<u32>(priority), stackSize);
}

} // namespace

GameOptions parseGameOptions(int argc, char** argv) {
    GameOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--debug") {
            options.debug = true;
        } else if (arg.size() <= 4 || arg.rfind("--", 0) == 0) {
            continue;
        } else {
            // The bytes are taken as UTF-8; a path built from a plain char string would be read in
            // the system code page on Windows.
            options.discPath = fs::path(std::u8string(arg.begin(), arg.end()));
        }
    }
    return options;
}

void setExecutableDirForTesting(const fs::path& dir) { testExeDir = dir; }

} // namespace kt2rt

extern "C" int kt2_run(Kt2GameImage* image, int argc, char** argv) {
    using namespace kt2rt;
    RuntimePaths& paths = runtimePaths();
    setUpPaths();
    openLogFile(paths.logPath);
    GameSettings& settings = host::settings();
    host::loadSettings(paths.settingsPath);
    // The settings file and the command line can each switch logging on, and neither switches it
    // off again for the other. A plain --debug raises the level without tracing.
    if (settings.LogHLE) {
        setLogLevel(kLogDebug);
        setHleTrace(true);
    }
    std::vector<std::string> args = commandLineArguments(argc, argv);
    std::vector<char*> argPointers;
    // The pointers lead into the strings of args, which must stay alive and unchanged until the
    // options are parsed.
    for (std::string& arg : args) argPointers.push_back(arg.data());
    GameOptions options =
        parseGameOptions(static_cast<int>(argPointers.size()), argPointers.data());
    if (options.trace || options.debug) setLogLevel(kLogDebug);
    if (options.trace) setHleTrace(true);
    // A path on the command line wins over the one in game.ini.
    paths.isoPath = !options.discPath.empty() ? options.discPath
                                              : readGameIniIsoPath(paths.exeDir / "game.ini");
    logBuild(*image);
    // Checked before the function table is built from the image, since a different ABI may lay its
    // tables out differently.
    if (image->abiVersion != KT2_RUNTIME_ABI) {
        fatal("Game executable ABI %u does not match runtime ABI %u. Re-run the launcher.",
              image->abiVersion, KT2_RUNTIME_ABI);
    }
    buildFunctionTable(image);
    u32 directCount = 0;
    const PspDirectEntry* direct = gameDirectTable(&directCount);
    installCrashHandler(image, direct, directCount);
    // Must come before loadModules, which writes the segments through guestPointer.
    if (!reserveGuestMemory()) fatal("Could not reserve PSP memory");
    armDebugRegisters();
    const DiscProfile& profile = mountAndCheckDisc();
    utility::sweepSaveDataAtMount();
    utility::scanInstalledData();
    FirstThread first = loadModules(*image);
    // Runs after every module has recorded its exports, so an import can be met by a module loaded
    // later than its own.
    bindImports();
    kernel::initFibers();
    openWindow(profile);
    startServices();
    startFirstThread(first);
    // Returns only when the game ends, with the exit code handed back below.
    int exitCode = kernel::runScheduler();
    host::saveSettings(paths.settingsPath); // a failure is logged there
    // The renderer goes before the host, whose window holds the OpenGL context.
    gpu::rendererShutdown();
    host::shutdown();
    return exitCode;
}
