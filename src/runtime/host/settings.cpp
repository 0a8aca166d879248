#include "runtime/host/settings.h"

#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"

namespace kt2rt::host {
namespace {

// What the file held for the game when it was read or last saved: the game's changes are what
// the record holds beyond it.
GameSettings& savedSettings() {
    static GameSettings record;
    return record;
}

} // namespace

GameSettings& settings() {
    static GameSettings record;
    return record;
}

bool loadSettings(const std::filesystem::path& path) {
    const bool loaded = settings().load(path);
    savedSettings() = settings();
    return loaded;
}

bool saveSettings(const std::filesystem::path& path, std::string* error) {
    std::string why;
    if (!saveChangedSettings(path, savedSettings(), settings(), nullptr, &why)) {
        logMessage(kLogError, "HOST", "could not save the settings to %s: %s",
                   pathToUtf8(path).c_str(), why.c_str());
        if (error != nullptr) *error = why;
        return false;
    }
    savedSettings() = settings();
    return true;
}

} // namespace kt2rt::host
