// Windows answers clipboard requests itself: nothing of the launcher's is at stake.
#include "launcher/display_errors.h"

namespace kt2l {

void ignoreErrorsOfVanishedRequestors() {}

} // namespace kt2l
