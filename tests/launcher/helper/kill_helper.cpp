// Stands in for the launcher in the kill-on-close tests: runs a shell with two sleeping children
// in a kill-on-close job and waits, until it is killed.
#include <atomic>
#include <cstdio>

#include "launcher/process_runner.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kt3_launcher_job_helper TOOL_LOG\n");
        return 2;
    }
    kt2l::KillOnCloseJob job = kt2l::createKillOnCloseJob();
    kt2l::SpawnedProcess tool;
    std::string error;
    if (!kt2l::spawnLogged({"/bin/sh", "-c", "sleep 60 & echo $!; sleep 60 & echo $!; echo $$; wait"},
                           {}, {}, argv[1], &job, tool, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> never{false};
    return kt2l::waitProcess(tool.process, never, &job);
}
