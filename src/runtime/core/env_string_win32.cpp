// The environment is UTF-16 on Windows; the C library's narrow copy is in the ANSI code page, so
// the value is read wide and handed on as UTF-8.
#include "runtime/core/env_string.h"

#include <cstdlib>
#include <cwchar>

#include "launcher/text_encoding.h"

namespace kt2rt {

std::string getEnvString(const char* name) {
    constexpr size_t kLimit = 4096;
    const std::u16string wideName = utf8ToWide(name);
    const wchar_t* value = ::_wgetenv(reinterpret_cast<const wchar_t*>(wideName.c_str()));
    if (value == nullptr || std::wcslen(value) >= kLimit) return {};
    return wideToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(value), std::wcslen(value)));
}

} // namespace kt2rt
