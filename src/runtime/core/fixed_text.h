// Text built into a caller's fixed buffer without printf and without allocation, for the paths
// that run inside a signal handler (the crash report, the fatal line, the printf capture).
// The buffer always holds a terminated text; what does not fit is cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt2rt {

class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
        if (capacity_ > 0) buffer_[0] = '\0';
    }

    void put(char c) {
        if (size_ + 1 >= capacity_) return;
        buffer_[size_++] = c;
        buffer_[size_] = '\0';
    }
    // At most maxChars characters of text (up to its terminating zero).
    void put(const char* text, std::size_t maxChars = SIZE_MAX) {
        for (std::size_t i = 0; text != nullptr && i < maxChars && text[i] != '\0'; ++i)
            put(text[i]);
    }
    void putText(const FixedText& other) { put(other.c_str()); }

    // Lower-case hexadecimal with at least minDigits digits.
    void hex(std::uint64_t value, int minDigits = 1) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (int i = n; i < minDigits && i < 16; ++i) put('0');
        while (n > 0) put(digits[--n]);
    }
    // At least minDigits digits, padded with zeros.
    void unsignedDecimal(std::uint64_t value, int minDigits = 1) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < minDigits && i < 20; ++i) put('0');
        while (n > 0) put(digits[--n]);
    }
    void signedDecimal(std::int64_t value) {
        if (value < 0) {
            put('-');
            unsignedDecimal(0 - static_cast<std::uint64_t>(value));
        } else {
            unsignedDecimal(static_cast<std::uint64_t>(value));
        }
    }
    // As printf's %p: "0x" and the digits, "(nil)" for null.
    void pointer(std::uintptr_t value) {
        if (value == 0) {
            put("(nil)");
            return;
        }
        put("0x");
        hex(value);
    }
    // Spaces in front of what was written since mark, until it fills width columns.
    void padLeftSince(std::size_t mark, std::size_t width) {
        std::size_t written = size_ - mark;
        if (written >= width || size_ + (width - written) >= capacity_) return;
        std::size_t pad = width - written;
        for (std::size_t i = size_; i > mark; --i) buffer_[i - 1 + pad] = buffer_[i - 1];
        for (std::size_t i = 0; i < pad; ++i) buffer_[mark + i] = ' ';
        size_ += pad;
        buffer_[size_] = '\0';
    }
    // Removes trailing characters while they are one of these.
    void trimRight(const char* characters) {
        while (size_ > 0 && contains(characters, buffer_[size_ - 1])) buffer_[--size_] = '\0';
    }

    const char* c_str() const { return capacity_ > 0 ? buffer_ : ""; }
    std::size_t size() const { return size_; }

private:
    static bool contains(const char* set, char c) {
        for (; *set != '\0'; ++set) {
            if (*set == c) return true;
        }
        return false;
    }

    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

} // namespace kt2rt
