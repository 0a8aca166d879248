// launcher.ini: the user's choices between runs. "Portable" beside the launcher when it may write
// there, otherwise in the default install folder under the user's data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kt2l {

struct LauncherSettings {
    std::filesystem::path IsoPath; // last chosen disc image
    std::filesystem::path OutDir;  // last chosen install folder
    bool LogOpen = true;           // build log panel open
    std::int32_t Jobs = 0;         // parallel compiler jobs, below 1 = one per hardware thread

    // The portable file first, the per-user one when that fails and there is no portable file
    // (which the next start would read instead). Whatever was loaded saves
    // as it was read; a path that would not read back (a line feed in it, a blank at either
    // end, a carriage return at its end) is refused with a message in `error`, and the file
    // keeps its previous contents.
    bool save(std::string* error = nullptr) const;
    bool save(const std::filesystem::path& portable, const std::filesystem::path& perUser,
              std::string* error = nullptr) const;
};

std::filesystem::path portableSettingsPath();
std::filesystem::path defaultSettingsPath();

// The portable file when it exists, else the per-user one; defaults for every missing key.
LauncherSettings loadLauncherSettings();
LauncherSettings loadLauncherSettings(const std::filesystem::path& portable,
                                      const std::filesystem::path& perUser);

} // namespace kt2l
