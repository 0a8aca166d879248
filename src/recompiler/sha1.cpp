#include "recompiler/sha1.h"

std::string sha1Hex(const std::vector<u8>& bytes) {
    u8 digest[20] = {};
    if (!sha1(bytes.data(), bytes.size(), digest)) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(40);
    for (u8 b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}
