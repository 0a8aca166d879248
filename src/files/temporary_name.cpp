/*
 * Builds and splits the names of unfinished work. Both directions share the marker and the suffix
 * table, so a name built from valid parts with a base splits back into the same parts.
 */
#include "files/temporary_name.h"

#include <algorithm>

namespace {

constexpr std::string_view kMarker = ".tmp-";
// The suffix of each kind, in the order TemporaryKind names them.
constexpr std::string_view kSuffixes[] = {"", ".old", ".kept"};

// An empty string fails, so a missing pid or serial is rejected.
bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string makeTemporaryName(const TemporaryName& parts) {
    std::string name(parts.base);
    name += kMarker;
    name += parts.pid;
    name += '-';
    name += parts.serial;
    name += kSuffixes[static_cast<size_t>(parts.kind)];
    return name;
}

bool parseTemporaryName(std::string_view name, TemporaryName* parts) {
    TemporaryKind kind = TemporaryKind::Staging;
    // At most one suffix is removed: a.tmp-1-2.old.kept leaves the serial as 2.old, which is not a
    // number.
    for (const TemporaryKind suffixed : {TemporaryKind::SetAside, TemporaryKind::Kept}) {
        const std::string_view suffix = kSuffixes[static_cast<size_t>(suffixed)];
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            name.remove_suffix(suffix.size());
            kind = suffixed;
            break;
        }
    }
    const size_t at = name.rfind(kMarker);
    // A marker at the very start would mean an empty base.
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view tail = name.substr(at + kMarker.size());
    // The first dash splits the tail; a second one lands in the serial and fails the digit check.
    const size_t dash = tail.find('-');
    if (dash == std::string_view::npos || !allDigits(tail.substr(0, dash)) ||
        !allDigits(tail.substr(dash + 1))) {
        return false;
    }
    *parts = {name.substr(0, at), tail.substr(0, dash), tail.substr(dash + 1), kind};
    return true;
}

bool isTemporaryName(std::string_view name) {
    TemporaryName parts;
    return parseTemporaryName(name, &parts);
}
