// Installs served from the disc. The install utility that writes the markers comes with the
// system utilities; until then there is no earlier install to find.

#include "runtime/utility/game_data_install.h"

namespace kt2rt::utility {

void scanInstalledData() {}

} // namespace kt2rt::utility
