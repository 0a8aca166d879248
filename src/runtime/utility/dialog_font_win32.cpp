// The dialog font on Windows: the first of a few sans-serif fonts present in the fonts folder.
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/text_encoding.h"
#include "runtime/utility/dialog_frame.h"

namespace kt2rt::utility {
namespace {

constexpr const char* kFiles[] = {"segoeui.ttf", "arial.ttf", "tahoma.ttf", "verdana.ttf"};

std::filesystem::path fontsFolder() {
    PWSTR folder = nullptr;
    std::filesystem::path path;
    if (::SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder) == S_OK) path = folder;
    ::CoTaskMemFree(folder);
    return path;
}

} // namespace

std::vector<std::string> dialogFontFiles() {
    std::vector<std::string> files;
    const std::filesystem::path folder = fontsFolder();
    if (folder.empty()) return files;
    for (const char* name : kFiles) {
        const std::filesystem::path file = folder / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec))
            files.push_back(pathToUtf8(file)); // UTF-8, as ImGui opens it
    }
    return files;
}

} // namespace kt2rt::utility
