// The XInput library that SDL's gamepads load stays loaded after SDL quits: wine's XInput, freed,
// could return from its unload while its device thread still ran the library's last
// instructions, and the process faulted at its end after its tests had passed.
#include <windows.h>

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "runtime/host/input.h"

namespace {

TEST(GamepadDriver, XInputOutlivesSdlsQuit) {
    ASSERT_TRUE(kt2rt::host::startGamepads()) << SDL_GetError();
    ASSERT_NE(GetModuleHandleW(L"xinput1_4.dll"), nullptr) << "SDL's gamepads load XInput 1.4";
    kt2rt::host::closeGamepads();
    SDL_Quit();
    EXPECT_NE(GetModuleHandleW(L"xinput1_4.dll"), nullptr);
    // Started again, SDL takes the same library and its device thread goes on.
    ASSERT_TRUE(kt2rt::host::startGamepads()) << SDL_GetError();
    SDL_Quit();
    EXPECT_NE(GetModuleHandleW(L"xinput1_4.dll"), nullptr);
}

} // namespace
