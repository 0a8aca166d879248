// The faces are files of the Windows fonts folder: %WINDIR%\Fonts, else C:\Windows\Fonts.
#include <filesystem>

#include "launcher/font_files.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"

namespace kt2l {

namespace {

// With WINDIR set to D:\Win, "consola.ttf" gives D:\Win\Fonts\consola.ttf. The error_code overload
// makes a failed check count as a missing file instead of throwing.
std::string fontFile(const char* name) {
    std::optional<std::string> windir = environmentVariable("WINDIR");
    const std::string folder = windir ? *windir + "\\Fonts\\" : std::string("C:\\Windows\\Fonts\\");
    const std::string file = folder + name;
    std::error_code ec;
    return std::filesystem::exists(utf8ToPath(file), ec) ? file : std::string();
}

} // namespace

const FontFaces& fontFaces() {
    // Bare file names, in the order sans, semibold, display, mono; fontFile puts the folder in
    // front.
    static const FontFaces faces = {"segoeui.ttf", "seguisb.ttf", "seguibl.ttf", "consola.ttf"};
    return faces;
}

std::string matchFontFile(const char* face) { return fontFile(face); }

std::string symbolFontFile() { return fontFile("seguisym.ttf"); }

} // namespace kt2l
