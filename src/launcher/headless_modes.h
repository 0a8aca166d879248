// The modes that run without a window: "--build" (a report for a person), "--prepare" (a line
// protocol for an outside front end, with a build stamp on success) and "--play" (starts the
// built game, rebuilding it first through a child launcher when the launcher or its runtime
// changed since the stamped build). They run on the main thread and only poll the builder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/builder.h"
#include "launcher/process_runner.h"

namespace kt2l {

// 0 success, 1 failure, 2 cancelled.
int runHeadlessBuild(const BuildOptions& options, bool verbose, double cancelAfterSeconds);
// 0 success, 1 failure, 2 cancelled, 20 disc not supported, 21 no compiler.
int runPrepare(const BuildOptions& options);
// The game's exit code; 20 disc not supported, 22 no game built, 23 rebuild failed, -1 the game
// could not start.
int runPlay(const BuildOptions& options, const std::vector<std::string>& gameArguments);

// Starts a program in a kill-on-close job and waits for it without limit; its exit code, 1 when
// that cannot be read, -1 when it could not start.
int runAndWait(const CommandLine& command, const std::filesystem::path& workDir);

// Ctrl+C during "--build" and "--prepare": cancels the published builder; false when none is.
// Async-signal-safe (lock-free atomics only), and safe on the thread Windows starts for the event.
bool consoleCtrlHandler();

// A builder published to consoleCtrlHandler for its lifetime (it installs the handler). Its end
// withdraws the builder and waits for every handler that already took it, so no handler reaches
// a destroyed builder.
class PublishedBuilder {
public:
    PublishedBuilder();
    ~PublishedBuilder();
    PublishedBuilder(const PublishedBuilder&) = delete;
    PublishedBuilder& operator=(const PublishedBuilder&) = delete;
    Builder* operator->() { return &builder_; }

private:
    Builder builder_;
};

// The stamp: one line per file, "name size time\n", for the launcher program and the runtime
// library in its sdk folder, as they are now. The time counts 100-nanosecond intervals since
// 1601-01-01 UTC.
std::string buildStampText();
std::string buildStampText(const std::filesystem::path& launcherDir);
std::filesystem::path stampPath(const std::filesystem::path& installFolder);
bool stampMatches(const std::filesystem::path& installFolder);
void writeStamp(const std::filesystem::path& installFolder);

} // namespace kt2l
