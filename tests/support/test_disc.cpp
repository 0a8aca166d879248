/*
 * Builds discs for tests: it reads a guest module's bytes from the guest folder and packs a module
 * with a generated PARAM.SFO, an optional icon and extra files into an ISO image.
 */
#include "support/test_disc.h"

#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

#include <fstream>
#include <iterator>

namespace kt3test {

std::vector<std::uint8_t> readGuestProgram(const std::string& name) {
    std::ifstream in(std::string(KT3_GUEST_DIR) + "/" + name, std::ios::binary);
    // A stream that failed to open yields no characters, hence the empty result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeTestDisc(const std::filesystem::path& iso, const std::vector<std::uint8_t>& module,
                   const std::string& discId, const std::vector<std::uint8_t>& icon,
                   const std::vector<DiscFile>& files) {
    IsoWriter writer("KESTRADA3");
    writer.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo(discId, "Kestrada III"));
    if (!icon.empty()) writer.addFile("PSP_GAME/ICON0.PNG", icon);
    writer.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", module);
    for (const DiscFile& f : files) writer.addFile(f.path, f.contents);
    writer.build().write(iso);
}

} // namespace kt3test
