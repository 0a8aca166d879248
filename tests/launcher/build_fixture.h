// What the build tests share: discs made from the guest toolchain's smallest program, an SDK
// folder as the launcher ships it, and a look at this process's leftover children.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_disc.h"

namespace kt2l_test {

// A disc with the given id whose EBOOT.OLD is the guest program minimal.prx.
inline void writeTestDisc(const std::filesystem::path& iso, const std::string& discId = "ULJQ40417") {
    kt3test::writeTestDisc(iso, kt3test::readGuestProgram("minimal.prx"), discId);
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
