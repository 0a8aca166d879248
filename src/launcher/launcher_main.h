// The launcher's entry: reads the command line into the options of a GUI run and of a headless
// build and runs exactly one mode; what the mode returns is the process's exit code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/builder.h"

namespace kt2l {

struct LaunchOptions {
    std::filesystem::path iso;
    std::filesystem::path out;
    std::filesystem::path screenshot;
    float screenshotDelay = 1.0f; // seconds
    std::string tab;
    bool autobuild = false;
    bool rebuild = false;
    bool exitWhenBuilt = false;
    int width = 0;
    int height = 0;
};

// Everything the command line says, before the mode runs.
struct LaunchCommand {
    LaunchOptions gui;
    BuildOptions build;
    bool buildMode = false;
    bool prepareMode = false;
    bool playMode = false;
    bool version = false; // "--version": stop reading, print the build information
    bool help = false;    // "--help", "-h", "/?": stop reading, print the usage text
    bool verbose = false;
    double cancelAfter = 0; // seconds; "--build" only
    std::vector<std::string> gameArguments;
};

LaunchCommand parseLaunchCommand(int argc, const char* const* argv);

// The value after argv[index], advancing index to it; empty (index unchanged) at the end.
std::string nextArgument(int& index, int argc, const char* const* argv);

extern const char* const kUsageText;

int launcherMain(int argc, char** argv);

// The window of the launcher.
int runGui(const LaunchOptions& options);

} // namespace kt2l
