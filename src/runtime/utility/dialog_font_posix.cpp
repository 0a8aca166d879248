// The dialog font on Linux: fontconfig's file for each of a few sans-serif families, in a fixed
// order (DejaVu Sans is what Debian installs), where Windows looks into its fonts folder.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/utility/dialog_frame.h"

namespace kt2rt::utility {
namespace {

constexpr const char* kFamilies[] = {"DejaVu Sans", "Liberation Sans", "sans-serif"};

std::string matchFontFile(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (pattern == nullptr) return {};
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
        file = reinterpret_cast<const char*>(name);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// ImGui reads TrueType and OpenType outlines; fontconfig may also answer with bitmap or Type 1
// files.
bool isOutlineFontFile(const std::string& file) {
    std::string ext = std::filesystem::path(file).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".ttf" || ext == ".otf";
}

} // namespace

std::vector<std::string> dialogFontFiles() {
    std::vector<std::string> files;
    if (!FcInit()) return files;
    for (const char* family : kFamilies) {
        std::string file = matchFontFile(family);
        std::error_code ec;
        if (file.empty() || !isOutlineFontFile(file) || !std::filesystem::is_regular_file(file, ec))
            continue;
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(std::move(file));
    }
    return files;
}

} // namespace kt2rt::utility
