// What the build tests share: discs made from the guest toolchain's smallest program, an SDK
// folder as the launcher ships it, and a look at this process's leftover children.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_disc.h"

namespace kt2l_test {

// A disc with the given id whose EBOOT.OLD is the guest program minimal.prx.
inline void writeTestDisc(const std::filesystem::path& iso, const std::string& discId = "ULJQ40417",
                          const std::vector<std::uint8_t>& icon = {}) {
    kt3test::writeTestDisc(iso, kt3test::readGuestProgram("minimal.prx"), discId, icon);
}

// A stand-in C compiler that answers discovery's probes like GCC, "compiles" by copying the
// source to the object (after $FAKECC_SLEEP seconds) and "links" by writing the -o file of its
// response file. It records "start|end <ns> <file>" lines in calls.log beside itself. A source
// holding FAIL_COMPILE fails; one holding HANG writes its object and sleeps for a minute; a link
// prints $FAKECC_LINK_FAIL and fails when that is set.
inline std::filesystem::path writeFakeCompiler(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path cc = folder / "fakecc";
    kt3test::writeFileBytes(cc, R"sh(#!/bin/sh
case "$1" in
  -dumpmachine) echo x86_64-linux-gnu; exit 0;;
  -dumpfullversion) echo 12.2.0; exit 0;;
  --version) echo "fakecc 12.2.0"; exit 0;;
esac
log="$(dirname "$0")/calls.log"
case "$1" in
  @*)
    rsp="${1#@}"
    echo "link 0 $rsp" >> "$log"
    if [ -n "$FAKECC_LINK_FAIL" ]; then echo "$FAKECC_LINK_FAIL"; exit 1; fi
    out=$(sed -n 2p "$rsp")
    echo game > "$out"
    exit 0;;
esac
while [ $# -gt 1 ]; do
  if [ "$1" = -o ]; then out=$2; fi
  shift
done
echo "start $(date +%s%N) $(basename "$1")" >> "$log"
if grep -q FAIL_COMPILE "$1"; then echo "$1:1: error: FAIL_COMPILE"; exit 1; fi
cp "$1" "$out"
if grep -q HANG "$1"; then sleep 60; fi
sleep "${FAKECC_SLEEP:-0}"
echo "end $(date +%s%N) $(basename "$1")" >> "$log"
)sh");
    std::filesystem::permissions(cc, std::filesystem::perms::owner_all);
    return cc;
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

} // namespace kt2l_test
