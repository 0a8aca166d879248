#include "runtime/kernel/module_manager.h"

#include <map>

#include "runtime/kernel/kernel_internal.h"

namespace kt2rt::kernel {
namespace {

std::map<std::string, RecompiledModule> registry;

} // namespace

std::string moduleKeyFromPath(const std::string& path) {
    size_t cut = path.find_last_of("/\\:");
    std::string key = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& ch : key) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return key;
}

void registerRecompiledModule(const std::string& key, u32 start, u32 stop, u32 gp) {
    registry[moduleKeyFromPath(key)] = {start, stop, gp};
}

const RecompiledModule* findRecompiledModule(const std::string& key) {
    auto it = registry.find(key);
    return it == registry.end() ? nullptr : &it->second;
}

void resetModuleRegistry() { registry.clear(); }

} // namespace kt2rt::kernel
