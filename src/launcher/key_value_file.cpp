/*
 * Turns key=value text into a sorted map and back, with a pair of functions that do the same for a
 * file on disk. Reading is lenient: lines that are no pair are skipped, and an unreadable file
 * counts as empty. Writing is strict: what the parser would change or split is refused, so text
 * that was accepted gives the same map when read again.
 */
#include "launcher/key_value_file.h"

#include <vector>

#include "launcher/launcher_utils.h"

namespace kt2l {

KeyValueMap parseKeyValueText(std::string_view text) {
    KeyValueMap pairs;
    bool first = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The line feed is dropped with its line; a last line without one takes all that is left,
        // which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only the first line can carry the mark; left in place it would become part of the first
        // key.
        if (first && raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
        first = false;
        std::string line = trimLine(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // For "a = b=c" the key is "a" and the value "b=c", since only the first equals sign
        // divides.
        pairs.insert_or_assign(trimLine(std::string_view(line).substr(0, eq)),
                               trimLine(std::string_view(line).substr(eq + 1)));
    }
    return pairs;
}

// On a refusal text may already hold the lines before the bad pair, so it is of use only after
// true.
bool formatKeyValueText(const KeyValueMap& pairs, const std::optional<std::string>& comment,
                        std::string& text, std::string* error) {
    auto refuse = [&](const std::string& message) {
        if (error != nullptr) *error = message;
        return false;
    };
    // Only LF ends a line when reading; blanks, and CR at the end, are trimmed off keys and
    // values. A CR inside a value (a legal byte of a Linux file name) reads back as written.
    auto hasBreak = [](const std::string& s) { return s.find('\n') != std::string::npos; };
    auto trimmed = [](const std::string& s) {
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        return !s.empty() && (blank(s.front()) || blank(s.back()) || s.back() == '\r');
    };
    text.clear();
    if (comment) {
        if (hasBreak(*comment)) return refuse("the comment holds a line break");
        text += "; " + *comment + "\r\n";
    }
    for (const auto& [key, value] : pairs) {
        // An empty key passes, because a line beginning with "=" reads back as one.
        if (hasBreak(key) || trimmed(key) || key.find('=') != std::string::npos ||
            (!key.empty() && (key[0] == ';' || key[0] == '#' || key[0] == '[')))
            return refuse("the key \"" + key + "\" cannot be stored");
        if (hasBreak(value)) return refuse("the value of " + key + " holds a line break");
        if (trimmed(value))
            return refuse("the value of " + key +
                          " begins or ends with a blank or a carriage return");
        text += key + "=" + value + "\r\n";
    }
    return true;
}

KeyValueMap readKeyValueFile(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return {};
    return parseKeyValueText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool writeKeyValueFile(const std::filesystem::path& path, const KeyValueMap& pairs,
                       const std::optional<std::string>& comment, std::string* error) {
    std::string text;
    // Formatting comes first, so refused pairs leave both the folders and the old file untouched.
    if (!formatKeyValueText(pairs, comment, text, error)) return false;
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    return writeFileBytes(path, text, error);
}

} // namespace kt2l
