#include "runtime/host/gamepad_driver.h"

#include <windows.h>

namespace kt2rt::host {

// The XInput libraries SDL tries, in its order; it loads the first it finds.
constexpr const wchar_t* kXInputNames[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};

void keepGamepadDriverLoaded() {
    for (const wchar_t* name : kXInputNames) {
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module)) return;
    }
}

} // namespace kt2rt::host
