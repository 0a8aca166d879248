// Where the look's fonts come from: the system's font files for its faces.
#pragma once

#include <string>

namespace kt2l {

// The faces as the system names them (fontconfig patterns, or file names in the fonts folder).
struct FontFaces {
    const char* sans;
    const char* semibold;
    const char* display;
    const char* mono;
};
const FontFaces& fontFaces();

// The file (UTF-8) for one face; empty when the system has none.
std::string matchFontFile(const char* face);
// The file whose symbols are merged into the text fonts; empty when there is none.
std::string symbolFontFile();

} // namespace kt2l
