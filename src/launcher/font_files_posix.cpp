// The faces are fontconfig patterns, each matched to the best font the system has.
#include <fontconfig/fontconfig.h>

#include "launcher/font_files.h"

namespace kt2l {

namespace {

// Returns the file of the nearest font, so an unknown face still gives a substitute; `needs`
// weighs in the match but does not guarantee coverage. Empty means fontconfig failed to start or
// parse, or the match names no file.
std::string matchPattern(const char* pattern, const FcChar32* needs, int needCount) {
    if (!FcInit()) return {};
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (p == nullptr) return {};
    if (needs != nullptr) {
        FcCharSet* set = FcCharSetCreate();
        for (int i = 0; i < needCount; ++i) FcCharSetAddChar(set, needs[i]);
        FcPatternAddCharSet(p, FC_CHARSET, set);
        // The pattern holds its own reference to the set.
        FcCharSetDestroy(set);
    }
    // FcFontMatch expects both substitutions to have been made on the pattern first.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    std::string file;
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
        file = reinterpret_cast<const char*>(name);
    // `name` points into `match`, so the path is copied out before this.
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(p);
    return file;
}

} // namespace

const FontFaces& fontFaces() {
    static const FontFaces faces = {"sans-serif", "sans-serif:bold", "sans-serif:black",
                                    "monospace"};
    return faces;
}

std::string matchFontFile(const char* face) { return matchPattern(face, nullptr, 0); }

std::string symbolFontFile() {
    // The count passed below must equal this array's length.
    static const FcChar32 needs[] = {0x2714, 0x2716, 0x25B6, 0x266B};
    return matchPattern("sans-serif", needs, 4);
}

} // namespace kt2l
