/*
 * Drives one keyboard request from start to shutdown through the sceUtility handlers, playing both
 * the game and the player. The game's side is a parameter block and a field record in guest
 * memory; the player's side is the shared dialog state, edited between two Updates. The order
 * matters: the first Update fills that state, the second consumes the answer, and only then are
 * the output buffer and field result read.
 */
#include "runtime/utility/osk_self_test.h"

#include <string>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/osk_dialog.h"
#include "runtime/utility/savedata_helpers.h"

namespace kt2rt::utility {
namespace {

constexpr int kMaxPolls = 100;

void expect(const char* label, u32 got, u32 want) { recordCheck(label, got == want, got, want); }

// The text as UTF-16 units with a terminating 0 unit.
void writeUtf16(u32 address, const std::u16string& text) {
    // Runs one step past the last character so that the final pass writes the 0 unit; an empty
    // text still gets its terminator.
    for (size_t i = 0; i <= text.size(); ++i) {
        const u16 unit = i < text.size() ? static_cast<u16>(text[i]) : 0;
        guestPointer(address + 2 * static_cast<u32>(i))[0] = static_cast<u8>(unit);
        guestPointer(address + 2 * static_cast<u32>(i))[1] = static_cast<u8>(unit >> 8);
    }
}

} // namespace

void oskTests(const PspContext* c, Mem& mem) {
    const u32 params = mem.alloc(64);
    const u32 field = mem.alloc(osk::kFieldBytes);
    const u32 description = mem.alloc(64);
    const u32 initial = mem.alloc(64);
    const u32 output = mem.alloc(64);
    writeUtf16(description, u"Name");
    writeUtf16(initial, u"Bertil");
    writeGuestWord(params + osk::kSize, 64);
    writeGuestWord(params + osk::kFieldCount, 1);
    writeGuestWord(params + osk::kFieldAddress, field);
    writeGuestWord(field + osk::kLines, 1);
    writeGuestWord(field + osk::kDescription, description);
    writeGuestWord(field + osk::kInitialText, initial);
    // Length 17 leaves 16 units beside the NUL, and the limit of 10 is lower, so the limit decides
    // the cut.
    writeGuestWord(field + osk::kOutLength, 17);
    writeGuestWord(field + osk::kOutAddress, output);
    writeGuestWord(field + osk::kOutLimit, 10);

    auto call = [c](u32 nid, std::initializer_list<u32> args = {}) {
        return callHle(c, "sceUtility", nid, args);
    };
    expect("OskInitStart", call(kNidOskInitStart, {params}), 0);
    u32 status = call(kNidOskGetStatus);
    expect("OSK INIT", status, 1);
    expect("Savedata GetStatus while OSK active", call(kNidSavedataGetStatus), 0x80110005);
    // The poll cap turns a status that never arrives into a failed check instead of an endless
    // loop.
    for (int n = 0; status != 2 && n < kMaxPolls; ++n) {
        selfTestSleep(10);
        status = call(kNidOskGetStatus);
    }
    expect("OSK RUNNING", status, 2);

    call(kNidOskUpdate, {1});
    DialogOverlayState& d = dialogState();
    recordCheck("OSK UI shown",
                d.kind == kDialogKindKeyboard && d.oskText == "Bertil" && d.oskMaxChars == 10, 0,
                0);
    d.oskText = "Tomas Vrelle";
    d.result = kDialogResultOk;
    call(kNidOskUpdate, {1});
    status = call(kNidOskGetStatus);
    expect("OSK FINISHED", status, 3);
    // The twelve-unit answer loses its last two letters; reading up to 4096 units also exposes a
    // terminator written too late.
    recordCheck("OSK output truncated to the limit (UTF-16)",
                readGuestUtf16(output, 4096) == u"Tomas Vrel", 0, 0);
    expect("OSK field result CHANGED", readGuestWord(field + osk::kFieldResult), 2);
    expect("OskShutdownStart", call(kNidOskShutdownStart), 0);
    for (int n = 0; status != 0 && n < kMaxPolls; ++n) {
        selfTestSleep(5);
        status = call(kNidOskGetStatus);
    }
    expect("OSK back to NONE", status, 0);
}

} // namespace kt2rt::utility
