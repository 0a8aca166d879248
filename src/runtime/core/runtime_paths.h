#pragma once
// Where the runtime keeps its files, all beside the game executable. Boot fills the record before
// any other thread exists; afterwards it is only read (tests point memstickDir at a folder of
// their own).

#include <filesystem>

namespace kt2rt {

struct RuntimePaths {
    std::filesystem::path exeDir;
    std::filesystem::path isoPath;
    std::filesystem::path memstickDir;  // exeDir / "memstick": the emulated memory stick
    std::filesystem::path settingsPath; // exeDir / "kt3recomp.ini"
    std::filesystem::path logPath;      // exeDir / "kt3recomp.log"
};

// The process-wide record, empty until boot fills it.
RuntimePaths& runtimePaths();

} // namespace kt2rt
