#include "runtime/core/runtime_paths.h"

namespace kt2rt {

RuntimePaths& runtimePaths() {
    static RuntimePaths paths;
    return paths;
}

} // namespace kt2rt
