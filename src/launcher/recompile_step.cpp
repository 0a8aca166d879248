// The translation stages' way into the recompiler.
#include "launcher/builder.h"

namespace kt2l {

RecompileSummary runRecompiler(const std::filesystem::path&, const std::filesystem::path&,
                               const RecompileProgress&) {
    RecompileSummary summary;
    summary.error = "Translating the game to C is not available yet.";
    return summary;
}

}  // namespace kt2l
