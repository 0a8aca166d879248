/*
 * Converts environment variables between text and a sorted map, and searches a path list for a
 * program. Both parsers fill an EnvironmentMap whose EnvNameLess decides whether names differing
 * only in case are one variable; the lookups rely on that same choice. A repeated name keeps its
 * last value under the spelling seen first. environmentEntries turns a map back into name=value
 * strings.
 */
#include "launcher/environment.h"

#include "launcher/text_encoding.h"

namespace kt2l {

namespace {

// Only A to Z change, whatever the locale; bytes of UTF-8 sequences pass through untouched.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A piece that names a folder from the root, not from some current folder.
bool isAbsolutePiece(std::string_view piece, PathListStyle style) {
    if (style == PathListStyle::Posix) return !piece.empty() && piece[0] == '/';
    // A drive needs its slash: "C:\bin" passes, while "C:bin" depends on that drive's current
    // folder and is refused.
    bool driveRoot = piece.size() >= 3 && piece[1] == ':' &&
                     (piece[2] == '\\' || piece[2] == '/') &&
                     ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z'));
    // Two equal slashes and at least one more character, as in "\\server"; a single leading slash
    // is refused since it depends on the current drive.
    bool unc = piece.size() >= 3 && (piece[0] == '\\' || piece[0] == '/') && piece[1] == piece[0];
    return driveRoot || unc;
}

} // namespace

// Must stay a strict ordering, as the map treats two names as equal when neither is less: with
// ignoreCase, "Path" and "PATH" share one entry.
bool EnvNameLess::operator()(const std::string& a, const std::string& b) const {
    if (!ignoreCase) return a < b;
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
        auto ca = static_cast<unsigned char>(asciiLower(a[i]));
        auto cb = static_cast<unsigned char>(asciiLower(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

EnvironmentMap parseEnvironmentEntries(const std::vector<std::string>& entries, bool ignoreCase) {
    EnvironmentMap env(EnvNameLess{ignoreCase});
    for (const std::string& entry : entries) {
        // The search skips the first character, so a name may itself begin with '=': "=C:=C:\work"
        // gives the name "=C:". An entry with no later '=' is dropped, while "A=" is kept with an
        // empty value.
        std::size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string::npos;
        if (eq == std::string::npos) continue;
        env.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

EnvironmentMap parseSetOutput(std::string_view utf16le) {
    std::u16string units;
    units.reserve(utf16le.size() / 2);
    // Joins two bytes into a unit, low byte first: 41 00 becomes 'A'. An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < utf16le.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                              static_cast<unsigned char>(utf16le[i + 1]) << 8));
    EnvironmentMap env(EnvNameLess{true});
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t end = units.find(u'\n', start);
        // A last line without a line feed still counts; start then moves past the end and stops
        // the loop.
        if (end == std::u16string::npos) end = units.size();
        std::u16string_view line(units.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        // Splits at the first '=', so a value may contain more of them. Unlike
        // parseEnvironmentEntries, this drops lines that begin with '='.
        std::size_t eq = line.find(u'=');
        if (line.empty() || eq == std::u16string_view::npos || eq == 0) continue;
        env.insert_or_assign(wideToUtf8(line.substr(0, eq)), wideToUtf8(line.substr(eq + 1)));
    }
    return env;
}

std::vector<std::string> environmentEntries(const EnvironmentMap& env) {
    std::vector<std::string> entries;
    entries.reserve(env.size());
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

std::string envLookup(const EnvironmentMap& env, std::string_view name) {
    auto it = env.find(std::string(name));
    if (it == env.end()) return {};
    std::string value = it->second;
    while (!value.empty() && (value.back() == '\\' || value.back() == ' ')) value.pop_back();
    return value;
}

// Tries the folders in list order and returns the first candidate that isFile accepts, or an empty
// path when none does.
std::filesystem::path findOnPath(std::string_view pathValue, std::string_view program,
                                 PathListStyle style, const FileTest& isFile) {
    const char separator = style == PathListStyle::Posix ? ':' : ';';
    while (true) {
        std::size_t end = pathValue.find(separator);
        std::string_view piece = pathValue.substr(0, end);
        // Quotes round a Windows folder are not part of its name; the size check keeps a lone
        // quote from counting as both ends.
        if (style == PathListStyle::Windows && piece.size() >= 2 && piece.front() == '"' &&
            piece.back() == '"')
            piece = piece.substr(1, piece.size() - 2);
        // Empty and relative pieces are skipped, so the result never depends on the current
        // folder. A piece that passes is not empty, which back() below needs.
        if (isAbsolutePiece(piece, style)) {
            std::string candidate(piece);
            char last = candidate.back();
            if (style == PathListStyle::Posix) {
                if (last != '/') candidate.push_back('/');
            } else if (last != '\\' && last != '/') {
                candidate.push_back('\\');
            }
            candidate += program;
#if defined(_WIN32)
            const std::filesystem::path found = utf8ToPath(candidate); // texts here are UTF-8
#else
            const std::filesystem::path found = candidate;
#endif
            if (isFile(found)) return found;
        }
        // Tested only after the piece was tried, because the last piece has no separator behind
        // it.
        if (end == std::string_view::npos) return {};
        pathValue.remove_prefix(end + 1);
    }
}

// The map's own ordering applies here: a variable spelled "Path" is found only if the map ignores
// case.
std::filesystem::path findOnPath(const EnvironmentMap& env, std::string_view program) {
    auto it = env.find("PATH");
    if (it == env.end()) return {};
#if defined(_WIN32)
    return findOnPath(it->second, program, PathListStyle::Windows, isExecutableFile);
#else
    return findOnPath(it->second, program, PathListStyle::Posix, isExecutableFile);
#endif
}

} // namespace kt2l
