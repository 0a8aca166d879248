// Stands in for the launcher in tests that end it:
//   kt3_launcher_job_helper TOOL_LOG        runs a shell with two sleeping children in a
//                                           kill-on-close job and waits until it is killed
//   kt3_launcher_job_helper --discover DIR FILE
//                                           starts the shared compiler discovery with DIR first on
//                                           PATH and exits once the probe has written FILE
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>

#include "launcher/process_runner.h"
#include "launcher/toolchain.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--discover") == 0) {
        setenv("PATH", (std::string(argv[2]) + ":/usr/bin:/bin").c_str(), 1);
        unsetenv("CC");
        if (kt2l::pollToolchain() != nullptr) return 1;
        for (int i = 0; i < 1000 && !std::filesystem::exists(argv[3]); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(argv[3]) ? 0 : 3;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kt3_launcher_job_helper TOOL_LOG | --discover DIR FILE\n");
        return 2;
    }
    kt2l::KillOnCloseJob job = kt2l::createKillOnCloseJob();
    kt2l::SpawnedProcess tool;
    std::string error;
    if (!kt2l::spawnLogged(
            {"/bin/sh", "-c", "sleep 60 & echo $!; sleep 60 & echo $!; echo $$; wait"}, {}, {},
            argv[1], &job, tool, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> never{false};
    return kt2l::waitProcess(tool.process, never, &job);
}
