/*
 * Asks fontconfig for a font file, opens it with FreeType and turns single characters into grey
 * bitmaps with levels 0 to 64. HostFontFace::create runs the chain: chooseFont fills a FontChoice,
 * the face is opened from it, sized and given any slant matrix, and measureFace takes its metrics
 * once. Later rasterize calls load and render into the face's single glyph slot and copy the
 * pixels out. The FreeType library and the fontconfig configuration are function-local statics
 * made on first use.
 */
#include "runtime/utility/host_font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cctype>
#include <iterator>

namespace kt2rt::utility {
namespace {

// The Windows fonts the PSP fonts are drawn with and the Debian families that stand in for them
// (DejaVu from fonts-dejavu, Noto CJK from fonts-noto-cjk).
struct FamilyMapping {
    const char* windows;
    const char* host;
};
// Searched from front to back by hostFamilyName. Several Windows names share one host family, so a
// host name cannot be turned back into the name that was asked for.
constexpr FamilyMapping kFamilyMappings[] = {
    {"Yu Gothic UI", "Noto Sans CJK JP"},
    {"Meiryo UI", "Noto Sans CJK JP"},
    {"MS UI Gothic", "Noto Sans CJK JP"},
    {"MS Gothic", "Noto Sans Mono CJK JP"},
    {"Malgun Gothic", "Noto Sans CJK KR"},
    {"Gulim", "Noto Sans CJK KR"},
    {"Arial", "DejaVu Sans"},
    {"Segoe UI", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Times New Roman", "DejaVu Serif"},
    {"Georgia", "DejaVu Serif"},
    {"Cambria", "DejaVu Serif"},
};

// Walks both strings in step and accepts only when both end together, so "Arial" does not match
// "Arial Black". The casts matter because tolower is undefined for negative char values.
bool sameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// The one FreeType library. Every face holds a share, so the library outlives the font cache
// whatever order the statics end in.
std::shared_ptr<FT_LibraryRec_> freeTypeLibrary() {
    // The first result is kept, so a failed initialisation leaves an empty pointer and create
    // returns null from then on.
    static const std::shared_ptr<FT_LibraryRec_> library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) return std::shared_ptr<FT_LibraryRec_>();
        return std::shared_ptr<FT_LibraryRec_>(lib, FT_Done_FreeType);
    }();
    return library;
}

// The runtime's own fontconfig configuration, loaded on first use and given back at exit (the
// library's shared default would keep its allocations to the end).
FcConfig* fontConfig() {
    // A failed load leaves null here for the rest of the process, and the deleter is not run for
    // it; chooseFont checks for that.
    static const std::unique_ptr<FcConfig, void (*)(FcConfig*)> config(FcInitLoadConfigAndFonts(),
                                                                       FcConfigDestroy);
    return config.get();
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// What fontconfig chose for a request: the file and face in it, its family, and whether the
// face must be made bold or slanted because the family has no such style of its own (GDI
// synthesises those too).
struct FontChoice {
    std::string file;
    int index = 0;
    std::string family;
    bool embolden = false;
    bool transformed = false;
    FcMatrix matrix{};
};

// Builds a request pattern, has fontconfig complete it and copies what is needed from the best
// match into choice. Only a missing configuration, pattern, match or file name makes it fail; the
// other properties keep their defaults when absent.
bool chooseFont(const std::string& family, s32 weight, bool italic, FontChoice& choice) {
    FcConfig* config = fontConfig();
    if (config == nullptr) return false;
    Pattern request(FcPatternCreate());
    if (!request) return false;
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200.
    FcPatternAddInteger(request.get(), FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(request.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Outline fonts only, as the glyphs are scaled to any pixel height.
    FcPatternAddBool(request.get(), FC_OUTLINE, FcTrue);
    FcPatternAddBool(request.get(), FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have been done. The configuration's rules go
    // first, so that the defaults fill only what they left open.
    FcConfigSubstitute(config, request.get(), FcMatchPattern);
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, request.get(), &result));
    if (!match) return false;
    FcChar8* text = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &text) != FcResultMatch) return false;
    // The text belongs to the match pattern, so it is copied before match is destroyed on return.
    choice.file = reinterpret_cast<const char*>(text);
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &text) == FcResultMatch) {
        choice.family = reinterpret_cast<const char*>(text);
    }
    // Picks the face inside a collection file; without the property the index stays 0, the first
    // face.
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &choice.index);
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match.get(), FC_EMBOLDEN, 0, &embolden) == FcResultMatch) {
        choice.embolden = embolden != FcFalse;
    }
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(match.get(), FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
        // Copied by value, as the matrix also belongs to the match.
        choice.matrix = *matrix;
        choice.transformed = true;
    }
    return true;
}

// To FreeType's 16.16 fixed point, cutting off the rest: 1.0 gives 65536 and 0.2 gives 13107.
FT_Fixed toFixed(double v) { return static_cast<FT_Fixed>(v * 65536.0); }

HostFaceMetrics measureFace(FT_Face face) {
    HostFaceMetrics m;
    const FT_Size_Metrics& size = face->size->metrics;
    // GDI's ascent and descent come from the OS/2 table's Windows values scaled to the em height;
    // fonts without them fall back to the horizontal header FreeType reads.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks an absent OS/2 table with version 0xFFFF. The units_per_EM test keeps the
    // divisor below from being zero.
    if (os2 != nullptr && os2->version != 0xFFFF && face->units_per_EM != 0 &&
        os2->usWinAscent + os2->usWinDescent > 0) {
        // FT_MulDiv rounds to the nearest: 1901 units of 2048 at 20 pixels per em are 18.56, so 19
        // rows.
        m.ascent = static_cast<s32>(FT_MulDiv(os2->usWinAscent, size.y_ppem, face->units_per_EM));
        m.descent = static_cast<s32>(FT_MulDiv(os2->usWinDescent, size.y_ppem, face->units_per_EM));
    } else {
        // These are 26.6 values, and adding 32 rounds to the nearest pixel. The descender is
        // negative below the baseline, hence the sign change: -300 gives 332 >> 6 = 5.
        m.ascent = static_cast<s32>((size.ascender + 32) >> 6);
        m.descent = static_cast<s32>((-size.descender + 32) >> 6);
    }
    m.cellHeight = m.ascent + m.descent;
    FT_UInt index = 0;
    // Walks the whole character map until index 0 marks its end. Characters that share a glyph are
    // counted separately. The walk is long for a CJK font, so create does it once and keeps the
    // result.
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0;
         code = FT_Get_Next_Char(face, code, &index)) {
        ++m.glyphCount;
    }
    return m;
}

} // namespace

struct HostFontFace::Impl {
    std::shared_ptr<FT_LibraryRec_> library;
    FT_Face face = nullptr;
    std::string faceName;
    HostFaceMetrics metrics;
    bool embolden = false;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // The body runs before the members are destroyed, so the face is closed while this object's
    // share still keeps the library alive.
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
    }
};

HostFontFace::HostFontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HostFontFace::~HostFontFace() = default;

std::unique_ptr<HostFontFace> HostFontFace::create(const std::string& family, s32 pixelHeight,
                                                   s32 weight, bool italic) {
    FontChoice choice;
    if (!chooseFont(family, weight, italic, choice)) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->library = freeTypeLibrary();
    if (!impl->library) return nullptr;
    if (FT_New_Face(impl->library.get(), choice.file.c_str(), choice.index, &impl->face) != 0) {
        // Leaves the destructor no face to close after a failed open.
        impl->face = nullptr;
        return nullptr;
    }
    // FT_Get_Char_Index looks codes up in the selected map, so a face without a Unicode map is
    // refused. A width of 0 means the same as the height.
    if (FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE) != 0 ||
        FT_Set_Pixel_Sizes(impl->face, 0,
                           static_cast<FT_UInt>(pixelHeight < 1 ? 1 : pixelHeight)) != 0) {
        return nullptr;
    }
    if (choice.transformed) {
        FT_Matrix m{toFixed(choice.matrix.xx), toFixed(choice.matrix.xy), toFixed(choice.matrix.yx),
                    toFixed(choice.matrix.yy)};
        // The matrix stays with the face and is applied by each later FT_Load_Glyph.
        FT_Set_Transform(impl->face, &m, nullptr);
    }
    impl->embolden = choice.embolden;
    impl->faceName = choice.family.empty() && impl->face->family_name != nullptr
                         ? impl->face->family_name
                         : choice.family;
    // Needs the pixel size set above, since the metrics are scaled by it.
    impl->metrics = measureFace(impl->face);
    return std::unique_ptr<HostFontFace>(new HostFontFace(std::move(impl)));
}

const std::string& HostFontFace::faceName() const { return impl_->faceName; }

HostFaceMetrics HostFontFace::metrics() const { return impl_->metrics; }

// Index 0 is the font's missing-glyph shape, so it counts as no glyph.
bool HostFontFace::hasGlyph(u32 code) const { return FT_Get_Char_Index(impl_->face, code) != 0; }

// The slot is overwritten by the next load, which is why the pixels are copied into out. After a
// false return out may already be partly changed.
bool HostFontFace::rasterize(u32 code, HostGlyphBitmap& out) {
    FT_Face face = impl_->face;
    const FT_UInt index = FT_Get_Char_Index(face, code);
    // Embedded bitmaps are skipped so that there is an outline to embolden and scale.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) {
        return false;
    }
    FT_GlyphSlot slot = face->glyph;
    // Has to come between loading and rendering, as it thickens the outline. It also widens the
    // advance, which is read afterwards.
    if (impl_->embolden) FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return false;
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    out.advance = static_cast<s32>((slot->advance.x + 32) >> 6);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.levels.clear();
    // A space ends here: it succeeds with an empty box but keeps its advance.
    if (bitmap.width == 0 || bitmap.rows == 0) {
        out.width = 0;
        out.height = 0;
        return true;
    }
    // The copy below reads one byte per pixel, rows going down; a negative pitch fails the last
    // test.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.num_grays < 2 ||
        bitmap.buffer == nullptr || bitmap.pitch < static_cast<int>(bitmap.width)) {
        return false;
    }
    out.width = static_cast<s32>(bitmap.width);
    out.height = static_cast<s32>(bitmap.rows);
    out.levels.resize(static_cast<size_t>(bitmap.width) * bitmap.rows);
    // With 256 greys the divisor is 255: 255 gives 64, 128 gives 32 and 1 gives 0.
    const unsigned maxGrey = bitmap.num_grays - 1u;
    for (unsigned y = 0; y < bitmap.rows; ++y) {
        // The pitch may be larger than the width, so rows are stepped by pitch while levels are
        // packed without padding.
        const unsigned char* row = bitmap.buffer + static_cast<size_t>(y) * bitmap.pitch;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            // GDI's grey bitmaps have 65 levels.
            out.levels[static_cast<size_t>(y) * bitmap.width + x] =
                static_cast<u8>((row[x] * 64u + maxGrey / 2) / maxGrey);
        }
    }
    return true;
}

std::string hostFamilyName(const std::string& family) {
    for (const FamilyMapping& m : kFamilyMappings) {
        if (sameName(family, m.windows)) return m.host;
    }
    return family;
}

} // namespace kt2rt::utility
