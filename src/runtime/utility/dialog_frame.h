#pragma once
// What every system dialog window shares: the dimmed backdrop and centred window, the header, the
// save icon box and the entry card, the dialog font, and the keys that move, confirm and go back.
// Drawn inside the host's ImGui frame on the emulation thread.

#include <string>
#include <vector>

#include "imgui.h"
#include "runtime/utility/dialog_overlay.h"

namespace kt2rt::utility {

// Text colours of the dialogs.
inline const ImVec4 kDialogBlue{0.38f, 0.62f, 0.95f, 1.0f};
inline const ImVec4 kDialogGrey{0.70f, 0.72f, 0.76f, 1.0f};
inline const ImVec4 kDialogHighlight{0.26f, 0.48f, 0.86f, 1.0f};

// The font loaded at registration; null while ImGui's default font stands in.
ImFont* dialogFont();
void setDialogFont(ImFont* font);

// The font files to try for the dialog font, best first; files that do not exist are left out.
std::vector<std::string> dialogFontFiles();

// Dims the game, places the next window in the display's centre and begins it, with the dialog
// font at scale s pushed. heightFraction 0 lets the window size itself (at most 0.9 of the
// display). Returns what ImGui::Begin returned; endDialogWindow must follow either way.
bool beginDialogWindow(const char* name, float widthFraction, float heightFraction, float s);
void endDialogWindow();

// The title in blue, the subtitle in grey at the right, a separator.
void drawDialogHeader(float s);

// The entry's icon fitted into a box of w x h at the cursor, or a placeholder box with "New", "?"
// or "No icon"; the cursor moves past the box.
void drawEntryIcon(const SaveListEntry& entry, float w, float h);

// The icon in the PSP's 144 x 80 shape over the entry's titles, detail, date and size.
void drawEntryCard(const SaveListEntry& entry, float w);

// While the host's settings window is open it has the keyboard and the mouse: the dialog stays
// behind it, takes no clicks, and every key test below answers false.
bool dialogInputHeldBack();
// The flags of a child region in a dialog: ImGui's navigation never moves in it, and it takes no
// mouse while the dialog's input is held back.
ImGuiWindowFlags dialogChildFlags();

// Key tests of the current frame. The gamepad's confirm button is the south one (Cross) and back
// the east one (Circle), exchanged while SwapConfirm is on; the setting is read at every test.
bool dialogKeyPressed(ImGuiKey key); // without key repeat
bool navUpPressed();
bool navDownPressed();
bool navLeftPressed();
bool navRightPressed();
bool pageUpPressed();
bool pageDownPressed();
bool confirmPressed(); // Enter, keypad Enter, Space or the confirm button
bool backPressed();    // Escape, Backspace or the back button
ImGuiKey confirmButton();
ImGuiKey backButton();
// Some key that a dialog answers or moves with is held.
bool dialogKeyHeld();

} // namespace kt2rt::utility
