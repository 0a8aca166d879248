#include "runtime/host/settings.h"

namespace kt2rt::host {

GameSettings& settings() {
    static GameSettings record;
    return record;
}

} // namespace kt2rt::host
