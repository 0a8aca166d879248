/*
 * Finds a GCC or Clang compiler, asks it what it is and shares the answer through one background
 * search. locateCompiler picks the program, probe runs it once per question, and rightTarget
 * refuses one that builds for another platform; a failure on the way comes back as a Toolchain
 * with an error text. startToolchainSearch starts the search on first use, and pollToolchain and
 * getToolchain read the same future without and with waiting. The result is kept until
 * resetToolchainSearch drops it, which is what makes a new search possible.
 */
#include "launcher/toolchain.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/process_runner.h"
#include "launcher/text_encoding.h"

namespace kt2l {

#if defined(_WIN32)
const char* const kInstallHelpText =
    "The Microsoft C++ Build Tools (MSVC) were not found on this PC.\n\nThe recompiler turns the "
    "game's code into C, which then has to be compiled by Microsoft's free C++ compiler. Install "
    "\"Build Tools for Visual Studio\" with the workload \"Desktop development with C++\" (free, "
    "about 2 GB), then click \"Check again\".";
#else
const char* const kInstallHelpText =
    "The C compiler (GCC or Clang) was not found on this PC.\n\nThe recompiler turns the game's "
    "code into C, which then has to be compiled by a C compiler. Install \"gcc\" or \"clang\" with "
    "your distribution's package manager (for example \"sudo apt install gcc\"), then click "
    "\"Check again\".";
#endif

namespace {

// The games link against a runtime built for this machine, so the compiler must build for it.
#if defined(__x86_64__)
constexpr const char* kHostArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kHostArch = "aarch64";
#else
constexpr const char* kHostArch = nullptr;
#endif

// Given to each probe separately, so a slow compiler can take up to three times this long.
constexpr int kProbeTimeoutMs = 30000;
#if defined(_WIN32)
constexpr const char* kCompilerNames[] = {"gcc.exe", "clang.exe"};
#else
constexpr const char* kCompilerNames[] = {"cc", "gcc", "clang"};
#endif

// A CC value that names a file rather than a program to look up.
bool namesFile(const std::string& value) {
#if defined(_WIN32)
    return value.find_first_of("/\\:") != std::string::npos;
#else
    return value.find('/') != std::string::npos;
#endif
}

std::filesystem::path textPath(const std::string& value) {
#if defined(_WIN32)
    return utf8ToPath(value);
#else
    // The bytes are kept as they are: utf8ToPath would replace ill-formed ones and so name a
    // different file.
    return value;
#endif
}

// Whether the compiler builds for the platform the runtime was built for.
bool rightTarget(const std::string& target) {
    // On a machine type not listed above there is nothing to compare with, so every target passes.
    if (kHostArch == nullptr) return true;
    // The dash makes the whole architecture name match. "x86_64-linux-gnu" passes on an x86_64
    // Linux build, while "i686-linux-gnu" is refused here and "x86_64-w64-mingw32" by the system
    // check below.
    if (target.rfind(std::string(kHostArch) + "-", 0) != 0) return false;
#if defined(_WIN32)
    return target.find("-mingw32") != std::string::npos ||
           target.find("-windows-gnu") != std::string::npos;
#else
    return target.find("-linux") != std::string::npos;
#endif
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::shared_ptr<Toolchain> failed(std::shared_ptr<Toolchain> result, std::string error) {
    result->error = std::move(error);
    return result;
}

// The compiler the user chose with CC, or the first usual one on PATH. A CC value with a "/" is
// a path (made absolute, as the user meant it from here); a bare name is looked up on PATH.
std::filesystem::path locateCompiler(const EnvironmentMap& env, std::string* error) {
    auto cc = env.find("CC");
    // An empty CC counts as not set. One that is set but cannot be found is an error, with no
    // fallback to the usual names, so the user's choice is not silently replaced by another
    // compiler.
    if (cc != env.end() && !cc->second.empty()) {
        std::filesystem::path found;
        if (namesFile(cc->second)) {
            std::error_code ec;
            std::filesystem::path absolute = std::filesystem::absolute(textPath(cc->second), ec);
            // A failed conversion leaves found empty and ends in the same message as a missing
            // file.
            if (!ec && isExecutableFile(absolute)) found = absolute;
        } else {
            found = findOnPath(env, cc->second);
        }
        if (found.empty())
            *error = "The C compiler named by CC (" + cc->second + ") was not found.";
        return found;
    }
    for (const char* name : kCompilerNames) {
        std::filesystem::path found = findOnPath(env, name);
        if (!found.empty()) return found;
    }
    *error = kInstallHelpText;
    return {};
}

// Runs the compiler with `args` and gives its trimmed output; false with a user text otherwise.
bool probe(const std::filesystem::path& compiler, const CommandLine& args, std::string& answer,
           std::string& error, const std::atomic<bool>* cancel) {
    CommandLine command{pathArgument(compiler)};
    command.insert(command.end(), args.begin(), args.end());
    std::string output, startError;
    int exitCode = -1;
    if (!runCaptured(command, output, kProbeTimeoutMs, &startError, &exitCode, cancel)) {
        error = "Could not run " + pathToUtf8(compiler) + ": " + startError;
        return false;
    }
    answer = firstLine(output);
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t')) answer.pop_back();
    // Running is not enough: a non-zero exit code or an empty first line also counts as no answer,
    // so the caller never stores an empty value.
    if (exitCode != 0 || answer.empty()) {
        error = "The C compiler " + pathToUtf8(compiler) + " did not answer \"" +
                joinCommandLine(args) + "\".";
        return false;
    }
    return true;
}

} // namespace

ToolchainPtr findGnuToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel) {
    auto result = std::make_shared<Toolchain>();
    std::string error;
    std::filesystem::path compiler = locateCompiler(env, &error);
    if (compiler.empty()) return failed(result, error);
    result->installPath = compiler.parent_path();
    result->clExe = compiler;
    // The compiler driver does the linking too.
    result->linkExe = compiler;

    std::string target, version, banner;
    // The first probe that fails stops the chain, and its text is the one reported. Newer GCC
    // versions may answer -dumpversion with the major number alone, so -dumpfullversion is asked
    // for along with it.
    if (!probe(compiler, {"-dumpmachine"}, target, error, cancel) ||
        !probe(compiler, {"-dumpfullversion", "-dumpversion"}, version, error, cancel) ||
        !probe(compiler, {"--version"}, banner, error, cancel))
        return failed(result, error);
    // The fields named after MSVC are reused here: the SDK version holds the target triple, the
    // MSVC version the compiler's version number, and the tools version the first line of its
    // banner.
    result->windowsSdkVersion = target;
    result->msvcVersion = version;
    result->vcToolsVersion = banner;

#if defined(_WIN32)
    constexpr const char* kPlatform = " Windows (MinGW-w64).";
#else
    constexpr const char* kPlatform = " Linux.";
#endif
    // kHostArch cannot be null in the message, because rightTarget accepts every target in that
    // case.
    if (!rightTarget(target))
        return failed(result, "The C compiler " + pathToUtf8(compiler) + " builds for " + target +
                                  ", not for " + kHostArch + kPlatform);
#if defined(_WIN32)
    // The resource compiler of the same toolchain, for the game's icon; none is no error.
    std::filesystem::path windres = compiler.parent_path() / "windres.exe";
    // The one beside the compiler is preferred over whatever PATH offers.
    result->rcExe = isExecutableFile(windres) ? windres : findOnPath(env, "windres.exe");
#endif
    // Set only after every check has passed; the earlier returns carry an error instead.
    result->found = true;
    return result;
}

#if !defined(_WIN32)
ToolchainPtr findToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel) {
    // Being present is enough, whatever the value, and no compiler is run.
    if (env.find("KT2_SIMULATE_NO_MSVC") != env.end()) {
        auto result = std::make_shared<Toolchain>();
        result->error = kInstallHelpText;
        return result;
    }
    return findGnuToolchain(env, cancel);
}
#endif

ToolchainPtr findToolchain(const std::atomic<bool>* cancel) {
    return findToolchain(currentEnvironment(), cancel);
}

namespace {

// The mutex guards both other members. They are set together when a search starts and cleared
// together on reset.
struct SharedSearch {
    std::mutex mutex;
    std::shared_future<ToolchainPtr> future;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Never destroyed: a detached discovery may still be running while the process exits.
SharedSearch& sharedSearch() {
    static SharedSearch* search = new SharedSearch;
    return *search;
}

} // namespace

std::shared_future<ToolchainPtr> startToolchainSearch() {
    SharedSearch& search = sharedSearch();
    std::lock_guard<std::mutex> lock(search.mutex);
    // A valid future means a search is running or finished, so later callers share it instead of
    // starting another.
    if (!search.future.valid()) {
        // Shared, because the thread needs the promise after this function has returned, and the
        // handler below needs it when the thread could not start.
        auto promise = std::make_shared<std::promise<ToolchainPtr>>();
        search.future = promise->get_future().share();
        search.cancel = std::make_shared<std::atomic<bool>>(false);
        // The task holds its own reference to the flag, so it does not depend on the shared record
        // keeping one.
        auto task = [promise, cancel = search.cancel] {
            try {
                promise->set_value(findToolchain(cancel.get()));
            } catch (...) {
                // The exception reaches whoever calls get on the future, that is the callers of
                // pollToolchain and getToolchain.
                promise->set_exception(std::current_exception());
            }
        };
        try {
            std::thread(std::move(task)).detach();
        } catch (const std::system_error& e) {
            // No thread for the search: its result says why, and "Check again" tries once more.
            auto result = std::make_shared<Toolchain>();
            result->error = std::string("Could not start the compiler search: ") + e.what();
            promise->set_value(result);
        }
    }
    return search.future;
}

ToolchainPtr pollToolchain() {
    std::shared_future<ToolchainPtr> future = startToolchainSearch();
    // A zero wait only looks at the state, so this can be called repeatedly; null means the search
    // is still going on.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    return future.get();
}

// Blocks until the search ends. The mutex is already released by then, so cancelToolchainSearch
// can still get through from another thread.
ToolchainPtr getToolchain() { return startToolchainSearch().get(); }

void resetToolchainSearch() {
    SharedSearch& search = sharedSearch();
    std::lock_guard<std::mutex> lock(search.mutex);
    // A search still running is left alone, so a reset never leads to two at once; the caller has
    // to try again once it is done.
    if (search.future.valid() &&
        search.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        search.future = {};
        search.cancel.reset();
    }
}

void cancelToolchainSearch() {
    SharedSearch& search = sharedSearch();
    std::lock_guard<std::mutex> lock(search.mutex);
    // Only raises the flag and does not wait for the thread. The flag stays raised for this
    // search; the next one after a reset gets a new flag.
    if (search.cancel != nullptr) search.cancel->store(true);
}

} // namespace kt2l
