// Supported test discs around guest modules built by the guest toolchain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kt3test {

// The bytes of a file in the guest program folder (KT3_GUEST_DIR), e.g. "meaning.prx"; empty
// when it cannot be read.
std::vector<std::uint8_t> readGuestProgram(const std::string& name);

// A file the game reads from the disc, e.g. "PSP_GAME/USRDIR/MOVIE.PMF".
struct DiscFile {
    std::string path;
    std::vector<std::uint8_t> contents;
};

// An ISO image with PSP_GAME/PARAM.SFO (the disc id, title "Kestrada III") and the module at
// PSP_GAME/SYSDIR/EBOOT.OLD, as the fan-translation patch leaves it; with PSP_GAME/ICON0.PNG
// when an icon is given, and the files given.
void writeTestDisc(const std::filesystem::path& iso, const std::vector<std::uint8_t>& module,
                   const std::string& discId = "ULJQ40417",
                   const std::vector<std::uint8_t>& icon = {},
                   const std::vector<DiscFile>& files = {});

} // namespace kt3test
