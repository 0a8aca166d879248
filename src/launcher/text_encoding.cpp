/*
 * Converts text between UTF-8 and UTF-16 by way of single code points, and builds the path
 * conversions on top. UTF-8 input goes through decodeUtf8, which moves the caller's position
 * forward by at least one byte per call, so the loops over it end. UTF-8 output goes through
 * appendUtf8, which expects a valid code point and does no checking; its callers replace
 * ill-formed input first.
 */
#include "launcher/text_encoding.h"

#include <cstdint>
#include <type_traits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at in[pos] and advances pos. An ill-formed sequence yields U+FFFD and
// advances past its maximal subpart only (the Unicode recommendation, and what Windows does), so
// the next well-formed character is never swallowed.
char32_t decodeUtf8(std::string_view in, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<std::uint8_t>(in[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int trail;
    char32_t cp;
    // Narrowing the first trail byte is enough to refuse overlong forms, surrogates and values
    // above U+10FFFF, so cp needs no check afterwards. For example E0 80 80 fails at the first 80,
    // because lo is A0, and gives three U+FFFD, one per byte.
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the first trail byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0; // overlong
        if (lead == 0xED) hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90; // overlong
        if (lead == 0xF4) hi = 0x8F; // above U+10FFFF
    } else {
        // A stray trail byte (80 to BF), C0 and C1, which could only start overlong forms, or F5
        // and above.
        ++pos;
        return kReplacement;
    }
    ++pos;
    for (int i = 0; i < trail; ++i) {
        if (pos >= in.size()) return kReplacement;
        const std::uint8_t b = byte(pos);
        const std::uint8_t min = i == 0 ? lo : 0x80;
        const std::uint8_t max = i == 0 ? hi : 0xBF;
        // The offending byte is not consumed, as it may start the next character: E2 82 41 gives
        // one U+FFFD and then "A".
        if (b < min || b > max) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

[[maybe_unused]] std::string validUtf8(std::string_view in) { // Linux file names
    std::string out;
    out.reserve(in.size());
    for (size_t pos = 0; pos < in.size();) appendUtf8(out, decodeUtf8(in, pos));
    return out;
}

} // namespace

std::string wideToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600. The
            // extra step over the low half keeps it from being read again as a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement; // lone surrogate
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::u16string utf8ToWide(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, pos);
        if (cp >= 0x10000) {
            // The reverse split: 1F600 less 10000 is F600, whose upper bits 3D give D83D and whose
            // lower ten bits 200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Paths are bytes on Linux and UTF-16 on Windows.
std::string pathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
    return wideToUtf8(path.u16string());
#else
    // An ill-formed name changes here, so its text no longer leads back to the file.
    return validUtf8(path.native());
#endif
}

std::filesystem::path utf8ToPath(std::string_view utf8) {
#if defined(_WIN32)
    return std::filesystem::path(utf8ToWide(utf8));
#else
    return std::filesystem::path(validUtf8(utf8));
#endif
}

#if defined(_WIN32)
std::wstring utf8ToWstring(std::string_view utf8) {
    const std::u16string wide = utf8ToWide(utf8);
    // Copied unit by unit, surrogate pairs included, since both types are 16 bits wide on Windows.
    return std::wstring(wide.begin(), wide.end());
}

std::string wstringToUtf8(std::wstring_view wide) {
    return wideToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
#endif
