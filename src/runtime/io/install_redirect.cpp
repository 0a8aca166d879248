/*
 * Keeps one process-wide list of prefix pairs and maps memory-stick paths onto disc entries by
 * comparing upper-cased text and swapping the prefix. The lookup does not examine the path's
 * device, so a caller must check that first.
 */
#include "runtime/io/install_redirect.h"

#include "runtime/io/file_io.h"
#include "runtime/io/io_testing.h"

namespace kt2rt::io {
namespace {

std::vector<InstallRedirect>& redirects() {
    static std::vector<InstallRedirect> list;
    return list;
}

} // namespace

void addInstallRedirect(const std::string& msPrefix, const std::string& discPrefix) {
    std::string key = toUpper(msPrefix);
    while (!key.empty() && key.back() == '/') key.pop_back();
    for (const InstallRedirect& r : redirects()) {
        if (r.msPrefix == key) return;
    }
    redirects().push_back({std::move(key), toUpper(discPrefix)});
}

const IsoEntry* findRedirect(const IoPath& path) {
    const std::string full = toUpper("MS0:/" + path.path);
    for (const InstallRedirect& r : redirects()) {
        const std::string& key = r.msPrefix;
        // Needs a slash and at least one character after the prefix: with MS0:/PSP/GAME,
        // MS0:/PSP/GAMES/A fails on the S, and MS0:/PSP/GAME/A looks up the disc prefix plus /A.
        if (full.size() < key.size() + 2 || full.compare(0, key.size(), key) != 0 ||
            full[key.size()] != '/') {
            continue;
        }
        if (const IsoEntry* entry = discImage().find(r.discPrefix + full.substr(key.size()))) {
            return entry;
        }
    }
    return nullptr;
}

const std::vector<InstallRedirect>& installRedirects() { return redirects(); }

void clearInstallRedirectsForTesting() { redirects().clear(); }

} // namespace kt2rt::io
