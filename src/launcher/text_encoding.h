// Conversions between UTF-8 (every text shown, logged or written) and UTF-16 (data that really is
// UTF-16: guest strings, Windows response files). Paths are std::filesystem::path throughout.
// Ill-formed input is never reported: each maximal ill-formed subsequence becomes U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

std::string wideToUtf8(std::u16string_view wide);
std::u16string utf8ToWide(std::string_view utf8);

// A path's text as well-formed UTF-8, for showing and logging (Linux file names are bytes and may
// be ill-formed).
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path utf8ToPath(std::string_view utf8);

#if defined(_WIN32)
// The Windows API's wide strings (wchar_t holds UTF-16 there).
std::wstring utf8ToWstring(std::string_view utf8);
std::string wstringToUtf8(std::wstring_view wide);
#endif
