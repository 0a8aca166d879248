#include "runtime/utility/dialog_overlay.h"

namespace kt2rt::utility {

DialogOverlayState& dialogState() {
    static DialogOverlayState state;
    return state;
}

u64 nextIconKey() {
    return dialogState().iconKeyCounter++;
}

void registerDialogOverlay() {
    // Nothing is drawn yet: the dialog logic runs all the same and reads its answers from the
    // state.
}

} // namespace kt2rt::utility
