// The translation stages' way into the recompiler.
#include "launcher/builder.h"

#include <string>
#include <system_error>
#include <utility>

#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"
#include "recompiler/recompile_disc.h"

namespace kt2l {

namespace {

// The running program as it stands: sources it translated stay current until it is rebuilt.
std::string translatorIdentity() {
    const std::filesystem::path self = launcherExePath();
    // Each query clears its own code on success, so with one shared code a good time query would
    // hide a failed size query.
    std::error_code sizeError, timeError;
    const std::uintmax_t size = std::filesystem::file_size(self, sizeError);
    const auto written = std::filesystem::last_write_time(self, timeError);
    // A partial identity is never returned: if the path, size or time is missing, the whole string
    // is empty.
    if (self.empty() || sizeError || timeError) return {};
    // The path is part of the text, so a moved or renamed program gets a different identity even
    // with the same size and time.
    return pathToUtf8(self) + " " + std::to_string(size) + " " +
           std::to_string(static_cast<long long>(written.time_since_epoch().count()));
}

} // namespace

RecompileSummary runRecompiler(const std::filesystem::path& iso,
                               const std::filesystem::path& sourceDir,
                               const RecompileProgress& progress, bool fullRebuild) {
    RecompileResult result =
        recompileDisc(iso, sourceDir, progress, translatorIdentity(), fullRebuild);
    RecompileSummary summary;
    summary.ok = result.ok;
    // Moving is fine because result is local and these two members are not read again; a failed
    // run passes through here too, with ok and error copied as they came.
    summary.error = std::move(result.error);
    summary.files = std::move(result.files);
    summary.functionCount = result.functionCount;
    summary.instructionCount = result.instructionCount;
    summary.reused = result.reused;
    summary.changedFiles = result.changedFiles;
    return summary;
}

} // namespace kt2l
