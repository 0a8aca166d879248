/*
 * Opens one host font for each pair of PSP font index and pixel height and serves its characters
 * as 4-bit coverage. hostFontFor works out the height, looks in gHostFonts and on a miss lets
 * HostFont::open try the families in order. open then measures the font through glyph, so the
 * measured characters are already in the glyph cache afterwards. Failures are stored as null in
 * both caches, so the host is not asked again for a font or character it lacks.
 */
#include "runtime/utility/host_fonts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <utility>

#include "runtime/core/log.h"
#include "runtime/utility/host_font_face.h"

namespace kt2rt::utility {
namespace {

constexpr s32 kWeightRegular = 400;
constexpr s32 kWeightDemiBold = 600;
constexpr s32 kWeightBold = 700;
// The longest name a Windows LOGFONTW can hold beside its NUL. The cut counts bytes of the UTF-8
// string.
constexpr size_t kMaxFaceNameChars = 31;

// The measured characters: printable ASCII, then the printable half of Latin-1.
constexpr std::pair<u32, u32> kMeasuredRanges[] = {{32, 126}, {160, 255}};

// Keyed by font index and pixel height. The map owns the fonts, so pointers handed out last until
// it is cleared.
std::map<std::pair<s32, s32>, std::unique_ptr<HostFont>> gHostFonts;
bool gUnavailableForTesting = false;

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A grey level 0 to 64 as a 4-bit coverage: 64 gives 15, 32 gives 8, 1 and 2 give 0.
u8 coverageOf(u8 level) { return static_cast<u8>((std::min<u32>(level, 64) * 15 + 32) >> 6); }

// The face name for the log: one '?' for every character beyond ASCII.
std::string narrowed(const std::string& utf8) {
    std::string out;
    // In UTF-8 a byte from 0xC0 up starts a longer character and gives the '?'; the continuation
    // bytes 0x80 to 0xBF add nothing.
    for (unsigned char c : utf8) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0xC0) {
            out += '?';
        }
    }
    return out;
}

std::unique_ptr<HostFontFace> createFace(const std::string& family, s32 pixelHeight, s32 weight,
                                         bool italic) {
    // Tested only when a face is made, so fonts already in the cache are still served.
    if (gUnavailableForTesting) return nullptr;
    return HostFontFace::create(hostFamilyName(family.substr(0, kMaxFaceNameChars)),
                                std::max(pixelHeight, 1), weight, italic);
}

} // namespace

HostFont::HostFont() = default;
HostFont::~HostFont() = default;

bool HostFont::open(const std::vector<std::string>& families, s32 pixelHeight, s32 weight,
                    bool italic) {
    for (size_t i = 0; i < families.size() && !face_; ++i) {
        std::unique_ptr<HostFontFace> face = createFace(families[i], pixelHeight, weight, italic);
        if (!face) continue;
        // The host may answer with another family, which is accepted only for the last name in the
        // list. The comparison uses the same cut and mapped name that createFace asked for; on
        // Linux "Arial" is therefore compared as "DejaVu Sans".
        const bool last = i + 1 == families.size();
        if (!last &&
            !sameName(face->faceName(), hostFamilyName(families[i].substr(0, kMaxFaceNameChars)))) {
            continue;
        }
        face_ = std::move(face);
    }
    if (!face_) return false;
    faceName_ = face_->faceName();
    const HostFaceMetrics faceMetrics = face_->metrics();
    metrics_.ascent = faceMetrics.ascent;
    metrics_.descent = faceMetrics.descent;
    metrics_.cellHeight = faceMetrics.cellHeight;
    metrics_.glyphCount = faceMetrics.glyphCount;

    s32 minCenter = INT32_MAX;
    for (const auto& [first, last] : kMeasuredRanges) {
        for (u32 code = first; code <= last; ++code) {
            // Missing characters are left out of the extremes. The maxima start at 0, so a font
            // whose left offsets are all negative still reports a maxLeft of 0.
            const HostGlyph* g = glyph(code);
            if (g == nullptr) continue;
            metrics_.maxWidth = std::max(metrics_.maxWidth, g->width);
            metrics_.maxHeight = std::max(metrics_.maxHeight, g->height);
            metrics_.maxLeft = std::max(metrics_.maxLeft, g->left);
            metrics_.maxTop = std::max(metrics_.maxTop, g->top);
            metrics_.maxAdvance = std::max(metrics_.maxAdvance, g->advance);
            // A glyph 12 rows high with its top 9 above the baseline reaches 3 rows below it.
            if (g->height != 0) metrics_.maxBelow = std::max(metrics_.maxBelow, g->height - g->top);
            // The division drops the half: width 7 and left 1 give 3 + 1 = 4.
            if (g->width != 0) minCenter = std::min(minCenter, g->width / 2 + g->left);
        }
    }
    // Without any ink the start value must not leak out as a position.
    metrics_.minCenterX = minCenter == INT32_MAX ? 0 : minCenter;
    return true;
}

// Glyphs sit behind unique_ptr, so a returned pointer stays good while the map grows and ends with
// the font.
const HostGlyph* HostFont::glyph(u32 code) {
    auto found = glyphs_.find(code);
    if (found != glyphs_.end()) return found->second.get();
    auto made = std::make_unique<HostGlyph>();
    if (!renderGlyph(code, *made)) made.reset();
    return glyphs_.emplace(code, std::move(made)).first->second.get();
}

bool HostFont::renderGlyph(u32 code, HostGlyph& glyph) {
    // Control codes and surrogate halves are no characters to draw. The upper bound makes both
    // hosts agree, as the GDI face has nothing beyond 0xFFFF.
    if (!face_ || code < 32 || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (!face_->hasGlyph(code)) return false;
    HostGlyphBitmap bitmap;
    if (!face_->rasterize(code, bitmap)) return false;
    // HostGlyph::at computes its index from width and height, so the level count has to match
    // exactly. The sign tests come before the casts to size_t.
    if (bitmap.width < 0 || bitmap.height < 0 ||
        bitmap.levels.size() !=
            static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height)) {
        return false;
    }
    glyph.width = bitmap.width;
    glyph.height = bitmap.height;
    glyph.left = bitmap.left;
    glyph.top = bitmap.top;
    glyph.advance = bitmap.advance;
    glyph.coverage.resize(bitmap.levels.size());
    std::transform(bitmap.levels.begin(), bitmap.levels.end(), glyph.coverage.begin(), coverageOf);
    return true;
}

// Language is tested before family, so a Japanese or Korean serif font still gets its language's
// list. The order counts: open takes a substitute only for the last name.
std::vector<std::string> hostFontFamilies(const PspFontEntry& entry) {
    if (entry.language == kFontLanguageJapanese) {
        return {"Yu Gothic UI", "Meiryo UI", "MS UI Gothic", "MS Gothic", "Arial"};
    }
    if (entry.language == kFontLanguageKorean) return {"Malgun Gothic", "Gulim", "Arial"};
    if (entry.family == kFontFamilySerif) return {"Times New Roman", "Georgia", "Cambria"};
    return {"Arial", "Segoe UI", "Tahoma"};
}

HostFont* hostFontFor(s32 fontIndex, float dpi) {
    if (fontIndex < 0 || fontIndex >= static_cast<s32>(kPspFontCount)) return nullptr;
    const PspFontEntry& entry = pspFontTable()[static_cast<size_t>(fontIndex)];
    // The size is in 1/64 point, and 72 points make an inch: 640 is 10 points, which at 128 dpi is
    // 17.78 and rounds to 18 pixels.
    const double pixels = static_cast<double>(entry.size) / 64.0 * static_cast<double>(dpi) / 72.0;
    // The dpi is the library's own (128); anything odd still gives a sane height.
    const s32 pixelHeight = std::isfinite(pixels) && pixels >= 1.5 && pixels < 4096.0
                                ? static_cast<s32>(std::lround(pixels))
                                : 1;

    // The rounded height is the key, so dpi values that round alike share a font.
    const auto key = std::make_pair(fontIndex, pixelHeight);
    if (auto found = gHostFonts.find(key); found != gHostFonts.end()) return found->second.get();

    const bool bold = entry.style == kFontStyleBold || entry.style == kFontStyleBoldItalic;
    const s32 weight = bold                                ? kWeightBold
                       : entry.style == kFontStyleDemiBold ? kWeightDemiBold
                                                           : kWeightRegular;
    const bool italic = entry.style == kFontStyleItalic || entry.style == kFontStyleBoldItalic;
    auto font = std::make_unique<HostFont>();
    if (!font->open(hostFontFamilies(entry), pixelHeight, weight, italic)) {
        logMessage(kLogError, "FONT", "no host font for %s", entry.fileName);
        // Remembers the failure, which also keeps the error from being logged on every call.
        gHostFonts.emplace(key, nullptr);
        return nullptr;
    }
    const HostFontMetrics& m = font->metrics();
    logMessage(kLogInfo, "FONT",
               "%s (%s %.3fpt) -> host font \"%s\" %dpx (ascent %d, descent %d, max glyph %dx%d)",
               entry.fileName, entry.fontName, entry.size / 64.0,
               narrowed(font->faceName()).c_str(), pixelHeight, m.ascent, m.descent, m.maxWidth,
               m.maxHeight);
    return gHostFonts.emplace(key, std::move(font)).first->second.get();
}

// Every HostFont and glyph pointer handed out before is dangling after this.
void resetHostFontsForTesting() { gHostFonts.clear(); }

// Call resetHostFontsForTesting as well when fonts were opened earlier, since the cache is looked
// up first.
void setHostFontsUnavailableForTesting(bool unavailable) { gUnavailableForTesting = unavailable; }

} // namespace kt2rt::utility
