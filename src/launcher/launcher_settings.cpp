#include "launcher/launcher_settings.h"

#include <limits>
#include <system_error>

#include "launcher/key_value_file.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"

namespace kt2l {

namespace {

constexpr const char* kComment = "KT3 Recompiled launcher - your choices (UTF-8)";

// Like atol: optional blanks and sign, then leading digits; held to the range of Jobs.
std::int32_t parseJobs(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            value = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// Paths are stored as UTF-8 without any replacement, so on Linux a file name that is not valid
// UTF-8 still names the same file when read back.
std::string pathText(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path textPath(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace

std::filesystem::path portableSettingsPath() { return launcherFolder() / "launcher.ini"; }

std::filesystem::path defaultSettingsPath() { return defaultInstallFolder() / "launcher.ini"; }

LauncherSettings loadLauncherSettings(const std::filesystem::path& portable,
                                      const std::filesystem::path& perUser) {
    std::error_code ec;
    KeyValueMap pairs =
        readKeyValueFile(std::filesystem::is_regular_file(portable, ec) ? portable : perUser);
    LauncherSettings settings;
    if (auto it = pairs.find("IsoPath"); it != pairs.end()) settings.IsoPath = textPath(it->second);
    if (auto it = pairs.find("OutDir"); it != pairs.end()) settings.OutDir = textPath(it->second);
    if (auto it = pairs.find("LogOpen"); it != pairs.end()) settings.LogOpen = it->second != "0";
    if (auto it = pairs.find("Jobs"); it != pairs.end()) settings.Jobs = parseJobs(it->second);
    return settings;
}

LauncherSettings loadLauncherSettings() {
    return loadLauncherSettings(portableSettingsPath(), defaultSettingsPath());
}

bool LauncherSettings::save(const std::filesystem::path& portable,
                            const std::filesystem::path& perUser, std::string* error) const {
    KeyValueMap pairs{
        {"IsoPath", pathText(IsoPath)},
        {"Jobs", std::to_string(Jobs)},
        {"LogOpen", LogOpen ? "1" : "0"},
        {"OutDir", pathText(OutDir)},
    };
    std::string text;
    // Checked once up front: a refused value would be refused at both places.
    if (!formatKeyValueText(pairs, kComment, text, error)) return false;
    removeDeadWritersTemporaries(portable.parent_path(), pathToUtf8(portable.filename()));
    std::string portableError;
    if (writeKeyValueFile(portable, pairs, kComment, &portableError)) return true;
    // The next start reads the portable file whenever it is there: a per-user copy would be
    // ignored, so the save has failed.
    std::error_code ec;
    if (std::filesystem::is_regular_file(portable, ec)) {
        if (error != nullptr) *error = portableError;
        return false;
    }
    removeDeadWritersTemporaries(perUser.parent_path(), pathToUtf8(perUser.filename()));
    return writeKeyValueFile(perUser, pairs, kComment, error);
}

bool LauncherSettings::save(std::string* error) const {
    return save(portableSettingsPath(), defaultSettingsPath(), error);
}

} // namespace kt2l
