#include "launcher/toolchain.h"

#include <mutex>
#include <thread>

#include "launcher/process_runner.h"
#include "launcher/text_encoding.h"

namespace kt2l {

const char* const kInstallHelpText =
    "The C compiler (GCC or Clang) was not found on this PC.\n\nThe recompiler turns the game's "
    "code into C, which then has to be compiled by a C compiler. Install \"gcc\" or \"clang\" with "
    "your distribution's package manager (for example \"sudo apt install gcc\"), then click "
    "\"Check again\".";

namespace {

// The games link against a runtime built for this machine, so the compiler must build for it.
#if defined(__x86_64__)
constexpr const char* kHostArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kHostArch = "aarch64";
#else
constexpr const char* kHostArch = nullptr;
#endif

constexpr int kProbeTimeoutMs = 30000;
constexpr const char* kCompilerNames[] = {"cc", "gcc", "clang"};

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
    if (cc != env.end() && !cc->second.empty()) {
        std::filesystem::path found;
        if (cc->second.find('/') != std::string::npos) {
            std::error_code ec;
            std::filesystem::path absolute = std::filesystem::absolute(cc->second, ec);
            if (!ec && isExecutableFile(absolute))
                found = absolute;
        } else {
            found = findOnPath(env, cc->second);
        }
        if (found.empty())
            *error = "The C compiler named by CC (" + cc->second + ") was not found.";
        return found;
    }
    for (const char* name : kCompilerNames) {
        std::filesystem::path found = findOnPath(env, name);
        if (!found.empty())
            return found;
    }
    *error = kInstallHelpText;
    return {};
}

// Runs the compiler with `args` and gives its trimmed output; false with a user text otherwise.
bool probe(const std::filesystem::path& compiler, const CommandLine& args, std::string& answer,
           std::string& error, const std::atomic<bool>* cancel) {
    CommandLine command{compiler.string()};
    command.insert(command.end(), args.begin(), args.end());
    std::string output, startError;
    int exitCode = -1;
    if (!runCaptured(command, output, kProbeTimeoutMs, &startError, &exitCode, cancel)) {
        error = "Could not run " + pathToUtf8(compiler) + ": " + startError;
        return false;
    }
    answer = firstLine(output);
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t'))
        answer.pop_back();
    if (exitCode != 0 || answer.empty()) {
        error = "The C compiler " + pathToUtf8(compiler) + " did not answer \"" +
                joinCommandLine(args) + "\".";
        return false;
    }
    return true;
}

}  // namespace

ToolchainPtr findToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel) {
    auto result = std::make_shared<Toolchain>();
    if (env.find("KT2_SIMULATE_NO_MSVC") != env.end())
        return failed(result, kInstallHelpText);

    std::string error;
    std::filesystem::path compiler = locateCompiler(env, &error);
    if (compiler.empty())
        return failed(result, error);
    result->installPath = compiler.parent_path();
    result->clExe = compiler;
    result->linkExe = compiler;

    std::string target, version, banner;
    if (!probe(compiler, {"-dumpmachine"}, target, error, cancel) ||
        !probe(compiler, {"-dumpfullversion", "-dumpversion"}, version, error, cancel) ||
        !probe(compiler, {"--version"}, banner, error, cancel))
        return failed(result, error);
    result->windowsSdkVersion = target;
    result->msvcVersion = version;
    result->vcToolsVersion = banner;

    bool rightTarget = kHostArch == nullptr ||
                       (target.rfind(std::string(kHostArch) + "-", 0) == 0 &&
                        target.find("-linux") != std::string::npos);
    if (!rightTarget)
        return failed(result, "The C compiler " + pathToUtf8(compiler) + " builds for " + target +
                                  ", not for " + kHostArch + " Linux.");
    result->found = true;
    return result;
}

ToolchainPtr findToolchain(const std::atomic<bool>* cancel) {
    return findToolchain(currentEnvironment(), cancel);
}

namespace {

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

}  // namespace

std::shared_future<ToolchainPtr> startToolchainSearch() {
    SharedSearch& search = sharedSearch();
    std::lock_guard<std::mutex> lock(search.mutex);
    if (!search.future.valid()) {
        std::promise<ToolchainPtr> promise;
        search.future = promise.get_future().share();
        search.cancel = std::make_shared<std::atomic<bool>>(false);
        auto task = [promise = std::move(promise), cancel = search.cancel]() mutable {
            try {
                promise.set_value(findToolchain(cancel.get()));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        };
        std::thread(std::move(task)).detach();
    }
    return search.future;
}

ToolchainPtr pollToolchain() {
    std::shared_future<ToolchainPtr> future = startToolchainSearch();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    return future.get();
}

ToolchainPtr getToolchain() {
    return startToolchainSearch().get();
}

void resetToolchainSearch() {
    SharedSearch& search = sharedSearch();
    std::lock_guard<std::mutex> lock(search.mutex);
    if (search.future.valid() &&
        search.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        search.future = {};
        search.cancel.reset();
    }
}

void cancelToolchainSearch() {
    SharedSearch& search = sharedSearch();
    std::lock_guard<std::mutex> lock(search.mutex);
    if (search.cancel != nullptr)
        search.cancel->store(true);
}

}  // namespace kt2l
