#pragma once
// The runtime's whole life, kt2_run (declared in kt2_runtime.h): paths, log, settings, options,
// the checks of the generated image and of the disc, module loading, import binding, the host
// services, the first guest thread, the scheduler and the orderly end. Every failure that makes
// a start impossible ends in fatal with a message the player can act on.
// Runs once per process, on the thread that becomes the emulation thread.

#include <filesystem>

namespace kt2rt {

// The game executable's command line, argv[1] onward, in order: "--trace" (log level 1 and the
// HLE trace), "--debug" (log level 1); arguments of 4 bytes or fewer and other "--" arguments are
// ignored; anything else is the disc image path, a later one replacing an earlier one.
struct GameOptions {
    bool debug = false;
    bool trace = false;
    std::filesystem::path discPath;
};
GameOptions parseGameOptions(int argc, char** argv);

// Boot takes the executable's folder from here instead of the system when set (tests).
void setExecutableDirForTesting(const std::filesystem::path& dir);

} // namespace kt2rt
