/*
 * Turns guest path strings into a device and a list of clean components, and reads raw sector
 * ranges out of file names. The current directory is one shared string: normalizePath puts it
 * before a path without a colon, and the two setters overwrite it. changeCurrentDir runs such a
 * path through normalizePath against the old directory before storing it, so relative changes
 * build on each other. parseLbnPath works on the raw text and uses none of that state.
 */
#include "runtime/io/io_path.h"

#include <string_view>
#include <vector>

#include "recompiler/iso_image.h"

namespace kt2rt::io {
namespace {

std::string& currentDirText() {
    static std::string dir = kInitialCurrentDir;
    return dir;
}

struct DeviceAlias {
    const char* name;
    const char* device;
};
constexpr DeviceAlias kDeviceAliases[] = {
    {"UMD0", "DISC0"}, {"UMD1", "DISC0"}, {"UMD", "DISC0"}, {"ISOFS", "DISC0"}, {"FATMS0", "MS0"},
};

// C-style unsigned number with automatic base; stops at the first unusable character and
// saturates instead of wrapping, so a huge sector number cannot alias a small one.
u64 parseAutoBase(std::string_view text) {
    unsigned base = 10;
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'X' || text[1] == 'x')) {
        base = 16;
        at = 2;
    } else if (!text.empty() && text[0] == '0') {
        base = 8;
    }
    u64 value = 0;
    for (; at < text.size(); ++at) {
        const char ch = text[at];
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9') digit = static_cast<unsigned>(ch - '0');
        else if (ch >= 'A' && ch <= 'F') digit = static_cast<unsigned>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f') digit = static_cast<unsigned>(ch - 'a' + 10);
        else break;
        // A digit too large for the base ends the number: "08" is octal and gives 0, "12AB" gives
        // 12.
        if (digit >= base) break;
        // Tests before multiplying, as the product could wrap. In base 10 with value
        // 1844674407370955161, digit 5 still fits and gives the largest u64, while digit 6
        // saturates.
        if (value > (~u64{0} - digit) / base) return ~u64{0};
        value = value * base + digit;
    }
    return value;
}

} // namespace

IoPath normalizePath(const std::string& guestPath) {
    std::string text = guestPath;
    for (char& ch : text) {
        if (ch == '\\') ch = '/';
    }
    // A leading slash does not make a path absolute: "/x" also lands below the current directory,
    // and the doubled slash vanishes as an empty component.
    if (text.find(':') == std::string::npos) text = currentDirText() + "/" + text;

    IoPath result;
    const size_t colon = text.find(':');
    std::string_view rest = text;
    if (colon != std::string::npos) {
        result.device = toUpper(text.substr(0, colon));
        rest.remove_prefix(colon + 1);
    } else {
        rest = {}; // a relative current directory: no device at all
    }

    // These views point into text, which must stay unchanged until they are joined below.
    std::vector<std::string_view> kept;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root there is nothing to pop, so "a/../../b" becomes "b".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    for (const std::string_view part : kept) {
        if (!result.path.empty()) result.path += '/';
        result.path += part;
    }

    for (const DeviceAlias& alias : kDeviceAliases) {
        if (result.device == alias.name) {
            result.device = alias.device;
            break;
        }
    }
    return result;
}

void setCurrentDir(const std::string& dir) { currentDirText() = dir; }

const std::string& currentDir() { return currentDirText(); }

void changeCurrentDir(const std::string& dir) {
    if (dir.find(':') != std::string::npos) {
        currentDirText() = dir;
        return;
    }
    const IoPath resolved = normalizePath(dir);
    currentDirText() = resolved.device + ":/" + resolved.path;
}

bool parseLbnPath(const std::string& path, u64* lbn, u64* size) {
    const std::string upper = toUpper(path);
    const size_t lbnAt = upper.find("SCE_LBN");
    if (lbnAt == std::string::npos) return false;
    // Skips the seven letters of "SCE_LBN". "sce_lbn0x10_size2048" gives 16 and 2048; on a false
    // return neither output is written.
    const size_t numberAt = lbnAt + 7;
    const size_t sizeAt = upper.find("_SIZE", numberAt);
    if (sizeAt == std::string::npos) return false;
    const std::string_view view = upper;
    *lbn = parseAutoBase(view.substr(numberAt, sizeAt - numberAt));
    *size = parseAutoBase(view.substr(sizeAt + 5));
    return true;
}

} // namespace kt2rt::io
