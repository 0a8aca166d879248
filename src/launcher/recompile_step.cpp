// The translation stages' way into the recompiler.
#include "launcher/builder.h"

#include <utility>

#include "recompiler/recompile_disc.h"

namespace kt2l {

RecompileSummary runRecompiler(const std::filesystem::path& iso,
                               const std::filesystem::path& sourceDir,
                               const RecompileProgress& progress) {
    RecompileResult result = recompileDisc(iso, sourceDir, progress);
    RecompileSummary summary;
    summary.ok = result.ok;
    summary.error = std::move(result.error);
    summary.files = std::move(result.files);
    summary.functionCount = result.functionCount;
    summary.instructionCount = result.instructionCount;
    return summary;
}

}  // namespace kt2l
