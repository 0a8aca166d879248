// Host fonts through GDI: CreateFontW chooses the face (and makes bold or slanted styles the family
// lacks), GetTextMetricsW measures it and GetGlyphOutlineW draws one character in 65 grey levels.
// GDI speaks UTF-16 code units here, so characters beyond the Basic Multilingual Plane have no
// glyph.

#include "runtime/utility/host_font_face.h"

#include <windows.h>

#include "launcher/text_encoding.h"

namespace kt2rt::utility {

struct HostFontFace::Impl {
    HDC dc = nullptr;
    HFONT font = nullptr;
    HGDIOBJ previous = nullptr;
    std::string faceName;
    HostFaceMetrics metrics;
    std::vector<WCRANGE> ranges;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (dc != nullptr && previous != nullptr) ::SelectObject(dc, previous);
        if (font != nullptr) ::DeleteObject(font);
        if (dc != nullptr) ::DeleteDC(dc);
    }
};

HostFontFace::HostFontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HostFontFace::~HostFontFace() = default;

std::unique_ptr<HostFontFace> HostFontFace::create(const std::string& family, s32 pixelHeight,
                                                   s32 weight, bool italic) {
    std::u16string name = utf8ToWide(family);
    if (name.size() >= LF_FACESIZE) name.resize(LF_FACESIZE - 1);
    LOGFONTW request{};
    // A negative height asks for the em height rather than the cell height.
    request.lfHeight = -(pixelHeight < 1 ? 1 : pixelHeight);
    request.lfWeight = weight;
    request.lfItalic = italic ? TRUE : FALSE;
    request.lfCharSet = DEFAULT_CHARSET;
    request.lfOutPrecision = OUT_OUTLINE_PRECIS;
    request.lfQuality = ANTIALIASED_QUALITY;
    for (size_t i = 0; i < name.size(); ++i) request.lfFaceName[i] = static_cast<wchar_t>(name[i]);

    auto impl = std::make_unique<Impl>();
    impl->dc = ::CreateCompatibleDC(nullptr);
    if (impl->dc == nullptr) return nullptr;
    impl->font = ::CreateFontIndirectW(&request);
    if (impl->font == nullptr) return nullptr;
    impl->previous = ::SelectObject(impl->dc, impl->font);

    wchar_t face[LF_FACESIZE] = {};
    const int length = ::GetTextFaceW(impl->dc, LF_FACESIZE, face);
    if (length <= 0) return nullptr;
    impl->faceName =
        wideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(face),
                                       static_cast<size_t>(length - 1 > 0 ? length - 1 : 0)));
    // GetTextFaceW counts the NUL on some systems and not on others.
    while (!impl->faceName.empty() && impl->faceName.back() == '\0') impl->faceName.pop_back();

    TEXTMETRICW tm{};
    if (!::GetTextMetricsW(impl->dc, &tm)) return nullptr;
    impl->metrics.ascent = tm.tmAscent;
    impl->metrics.descent = tm.tmDescent;
    impl->metrics.cellHeight = tm.tmHeight;
    const DWORD setSize = ::GetFontUnicodeRanges(impl->dc, nullptr);
    if (setSize >= sizeof(GLYPHSET)) {
        std::vector<unsigned char> buffer(setSize);
        auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
        if (::GetFontUnicodeRanges(impl->dc, set) != 0) {
            impl->metrics.glyphCount = set->cGlyphsSupported;
            impl->ranges.assign(set->ranges, set->ranges + set->cRanges);
        }
    }
    return std::unique_ptr<HostFontFace>(new HostFontFace(std::move(impl)));
}

const std::string& HostFontFace::faceName() const { return impl_->faceName; }

HostFaceMetrics HostFontFace::metrics() const { return impl_->metrics; }

bool HostFontFace::hasGlyph(u32 code) const {
    if (code > 0xFFFF) return false;
    for (const WCRANGE& range : impl_->ranges) {
        if (code >= range.wcLow && code < static_cast<u32>(range.wcLow) + range.cGlyphs)
            return true;
    }
    return false;
}

bool HostFontFace::rasterize(u32 code, HostGlyphBitmap& out) {
    if (!hasGlyph(code)) return false;
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    const DWORD size =
        ::GetGlyphOutlineW(impl_->dc, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity);
    if (size == GDI_ERROR) return false;
    out.advance = gm.gmCellIncX;
    out.left = gm.gmptGlyphOrigin.x;
    out.top = gm.gmptGlyphOrigin.y;
    out.levels.clear();
    // A blank character has no bitmap (GDI still reports a 1 x 1 box).
    if (size == 0) {
        out.width = 0;
        out.height = 0;
        return true;
    }
    std::vector<unsigned char> bitmap(size);
    if (::GetGlyphOutlineW(impl_->dc, code, GGO_GRAY8_BITMAP, &gm, size, bitmap.data(),
                           &identity) == GDI_ERROR) {
        return false;
    }
    // Rows are padded to 4 bytes; the levels are 0 to 64 already.
    const size_t pitch = (gm.gmBlackBoxX + 3u) & ~size_t{3};
    if (pitch * gm.gmBlackBoxY > bitmap.size()) return false;
    out.width = static_cast<s32>(gm.gmBlackBoxX);
    out.height = static_cast<s32>(gm.gmBlackBoxY);
    out.levels.resize(static_cast<size_t>(out.width) * out.height);
    for (s32 y = 0; y < out.height; ++y) {
        for (s32 x = 0; x < out.width; ++x) {
            const unsigned char level = bitmap[static_cast<size_t>(y) * pitch + x];
            out.levels[static_cast<size_t>(y) * out.width + x] = level > 64 ? 64 : level;
        }
    }
    return true;
}

// GDI knows the Windows families by their own names.
std::string hostFamilyName(const std::string& family) { return family; }

} // namespace kt2rt::utility
