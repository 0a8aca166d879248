// What the build tests share: discs made from the guest toolchain's smallest program, an SDK
// folder as the launcher ships it, and a look at this process's leftover children.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <iterator>

#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

namespace kt2l_test {

// A disc with the given id whose EBOOT.OLD is the guest program minimal.prx.
inline void writeTestDisc(const std::filesystem::path& iso, const std::string& discId = "ULJQ40417") {
    std::ifstream in(std::string(KT3_GUEST_DIR) + "/minimal.prx", std::ios::binary);
    kt3test::IsoWriter writer("KESTRADA3");
    writer.addFile("PSP_GAME/PARAM.SFO", kt3test::makeDiscParamSfo(discId, "Kestrada III"));
    writer.addFile("PSP_GAME/SYSDIR/EBOOT.OLD",
                   std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()));
    writer.build().write(iso);
}

// A launcher folder with the three files of its sdk folder.
inline void writeFakeSdk(const std::filesystem::path& launcherDir) {
    std::filesystem::create_directories(launcherDir / "sdk");
    for (const char* name : {"libkt3runtime.so", "psp_recomp.h", "kt2_runtime.h"})
        std::ofstream(launcherDir / "sdk" / name) << "x";
}

// Makes this process the reaper of its orphaned descendants, so a test can see what a launcher
// it ran left behind.
void becomeSubreaper();
// Processes whose parent is this process and that are not zombies.
std::vector<long> livingChildren();

}  // namespace kt2l_test
