#include "runtime/utility/dialog_overlay.h"

namespace kt2rt::utility {

DialogOverlayState& dialogState() {
    static DialogOverlayState state;
    return state;
}

u64 nextIconKey() {
    return dialogState().iconKeyCounter++;
}

} // namespace kt2rt::utility
