// Not built for Windows: its compilers are shell scripts (toolchain_win32_test.cpp holds the Windows discovery)
#include "launcher/toolchain.h"

#include <gtest/gtest.h>

#include <thread>

#include "launcher/process_runner.h"
#include "launcher_test_util.h"
#include "support/child_process.h"

namespace kt2l {
namespace {

// A stand-in compiler: answers the three probes and notes every run in calls.log.
void writeFakeCompiler(const std::filesystem::path& path, const std::string& target,
                       const std::string& extra = "") {
    // calls.log lands beside the script, so compilers in different folders keep separate logs.
    std::filesystem::create_directories(path.parent_path());
    // The extra lines run after the call is logged and before the answer. "exit 1" therefore makes
    // every probe fail and "sleep 60" makes every probe hang, yet both leave a trace in calls.log.
    // Only the first argument picks the answer, so "-dumpfullversion -dumpversion" prints a single
    // version.
    kt2l_test::writeScript(
        path, "echo \"$@\" >> " + (path.parent_path() / "calls.log").string() + "\n" + extra +
                  "case \"$1\" in\n"
                  "  -dumpmachine) echo " +
                  target +
                  " ;;\n"
                  "  -dumpfullversion) echo 99.1.0 ;;\n"
                  "  --version) echo 'fakecc (Test) 99.1.0'; echo 'Copyright' ;;\n"
                  "  *) exit 1 ;;\n"
                  "esac\n");
}

EnvironmentMap environmentWith(std::initializer_list<std::pair<const char*, std::string>> vars) {
    // A name given twice keeps its last value. Nothing is taken from the process environment, so a
    // test sees just the variables it lists.
    EnvironmentMap env(EnvNameLess{false});
    for (const auto& [name, value] : vars) env[name] = value;
    return env;
}

TEST(Toolchain, SimulatedMissingCompilerStartsNothing) {
    kt3test::TempDir dir;
    writeFakeCompiler(dir / "bin" / "cc", "x86_64-linux-gnu");
    // The compiler on PATH is complete and would otherwise be found, so the missing calls.log
    // shows that the switch is honoured before any probe starts.
    ToolchainPtr tc = findToolchain(
        environmentWith({{"PATH", (dir / "bin").string()}, {"KT2_SIMULATE_NO_MSVC", ""}}));
    ASSERT_TRUE(tc);
    EXPECT_FALSE(tc->found);
    EXPECT_EQ(tc->error, kInstallHelpText);
    EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "calls.log"));
}

TEST(Toolchain, FakeCompilerOnPathIsFoundAndProbed) {
    kt3test::TempDir dir;
    writeFakeCompiler(dir / "second" / "gcc", "x86_64-pc-linux-gnu");
    // The search has to pass over a relative entry and a folder that was never created before it
    // reaches "second".
    std::string path = "relative:" + (dir / "first").string() + ":" + (dir / "second").string();
    ToolchainPtr tc = findToolchain(environmentWith({{"PATH", path}}));
    ASSERT_TRUE(tc->found) << tc->error;
    EXPECT_EQ(tc->error, "");
    EXPECT_EQ(tc->clExe, dir / "second" / "gcc");
    // With a GNU-style compiler the record's fields are filled differently: the compiler is its
    // own linker, vcToolsVersion holds the first line of --version, and windowsSdkVersion holds
    // the target from -dumpmachine.
    EXPECT_EQ(tc->linkExe, tc->clExe);
    EXPECT_EQ(tc->installPath, dir / "second");
    EXPECT_TRUE(tc->rcExe.empty());
    EXPECT_EQ(tc->msvcVersion, "99.1.0");
    EXPECT_EQ(tc->vcToolsVersion, "fakecc (Test) 99.1.0");
    EXPECT_EQ(tc->windowsSdkVersion, "x86_64-pc-linux-gnu");
    // Pins the number of runs and their order. Each line is one run, so the two version options
    // went out together in a single call.
    EXPECT_EQ(kt3test::readFileBytes(dir / "second" / "calls.log"),
              "-dumpmachine\n-dumpfullversion -dumpversion\n--version\n");
}

TEST(Toolchain, FailuresGiveTheirTexts) {
    kt3test::TempDir dir;
    // "good" holds two working compilers. The "CC missing" case relies on that: cc could be found
    // on PATH, but a CC that names nothing is reported instead of being replaced by it.
    writeFakeCompiler(dir / "good" / "mycc", "x86_64-linux-gnu");
    writeFakeCompiler(dir / "good" / "cc", "x86_64-linux-gnu");
    writeFakeCompiler(dir / "arm" / "cc", "aarch64-linux-gnu");
    writeFakeCompiler(dir / "win" / "cc", "x86_64-w64-mingw32");
    writeFakeCompiler(dir / "broken" / "cc", "x86_64-linux-gnu", "exit 1\n");
    std::filesystem::create_directories(dir / "relative-only");
    const std::string good = (dir / "good").string();
    struct Case {
        const char* name;
        EnvironmentMap env;
        std::string error; // empty: found
    } cases[] = {
        {"CC as a name", environmentWith({{"PATH", good}, {"CC", "mycc"}}), ""},
        {"CC as a path", environmentWith({{"CC", good + "/mycc"}}), ""},
        {"CC missing", environmentWith({{"PATH", good}, {"CC", "nocc"}}),
         "The C compiler named by CC (nocc) was not found."},
        {"no PATH", environmentWith({}), kInstallHelpText},
        {"only relative PATH entries", environmentWith({{"PATH", ".:bin:"}}), kInstallHelpText},
        {"foreign target", environmentWith({{"PATH", (dir / "win").string()}}),
         "The C compiler " + (dir / "win" / "cc").string() +
             " builds for x86_64-w64-mingw32, not for x86_64 Linux."},
        {"other machine", environmentWith({{"PATH", (dir / "arm").string()}}),
         "The C compiler " + (dir / "arm" / "cc").string() +
             " builds for aarch64-linux-gnu, not for x86_64 Linux."},
        {"probe fails", environmentWith({{"PATH", (dir / "broken").string()}}),
         "The C compiler " + (dir / "broken" / "cc").string() +
             " did not answer \"-dumpmachine\"."},
    };
    for (const Case& c : cases) {
        ToolchainPtr tc = findToolchain(c.env);
        // An empty error text stands for success, so one column drives both checks.
        EXPECT_EQ(tc->found, c.error.empty()) << c.name;
        EXPECT_EQ(tc->error, c.error) << c.name;
    }
}

TEST(Toolchain, CancelEndsAHungProbe) {
    kt3test::TempDir dir;
    // The script sleeps before it answers the first probe, so a search that waited for it would
    // take a minute, far beyond the limit of 5 seconds below.
    writeFakeCompiler(dir / "bin" / "cc", "x86_64-linux-gnu", "sleep 60\n");
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Gives the search time to start its first probe, so that the flag is raised during a run
        // and not before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    ToolchainPtr tc = findToolchain(environmentWith({{"PATH", (dir / "bin").string()}}), &cancel);
    // The thread writes to cancel, a local of this test, so it must end before the test returns.
    canceller.join();
    EXPECT_FALSE(tc->found);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Toolchain, ThisMachinesCompilerIsFound) {
    // Uses the real environment, so this test needs a C compiler for x86_64 Linux on the machine
    // that runs it. Which one is not fixed, hence the loose checks.
    ToolchainPtr tc = findToolchain();
    ASSERT_TRUE(tc->found) << tc->error;
    EXPECT_TRUE(tc->clExe.is_absolute());
    EXPECT_FALSE(tc->msvcVersion.empty());
}

// A launcher that exits while discovery hangs in a probe is not held up, and takes the probe along.
TEST(Toolchain, RunningDiscoveryDoesNotHoldUpExit) {
    kt3test::TempDir dir;
    // The script writes its process number to probe.tmp and then renames the file. Whoever waits
    // for probe.pid therefore never reads it empty or half written.
    writeFakeCompiler(dir / "bin" / "cc", "x86_64-linux-gnu",
                      "echo $$ > " + (dir / "probe.tmp").string() + "; mv " +
                          (dir / "probe.tmp").string() + " " + (dir / "probe.pid").string() +
                          "\nsleep 60\n");
    const std::string helper = std::string(KT3_BINARY_DIR) + "/tests/kt3_launcher_job_helper";
    std::string output;
    int exitCode = -1;
    auto start = std::chrono::steady_clock::now();
    // The helper exits once the probe runs (exit code 0 says so).
    ASSERT_TRUE(
        runCaptured({helper, "--discover", (dir / "bin").string(), (dir / "probe.pid").string()},
                    output, 20000, nullptr, &exitCode));
    EXPECT_EQ(exitCode, 0);
    // The probe sleeps for 60 seconds, so a helper that waited for it at exit would go well past
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // stol stops at the newline that echo wrote after the number.
    long probe = std::stol(kt3test::readFileBytes(dir / "probe.pid"));
    // Polls instead of looking once, since the probe may take a moment to disappear after the
    // helper has ended.
    EXPECT_TRUE(kt2l_test::waitUntil([&] { return !kt2l_test::processAlive(probe); }, 5000));
}

// The process-wide search, against a slow fake compiler on PATH.
TEST(Toolchain, ConcurrentPollsShareOneDiscovery) {
    kt3test::TempDir dir;
    // Each of the three probes sleeps 0.3 s, so the whole discovery takes at least 0.9 s, which
    // leaves time for both pollers to meet it while it runs.
    writeFakeCompiler(dir / "bin" / "cc", "x86_64-linux-gnu", "sleep 0.3\n");
    // The process-wide search takes no map, so the process's own variables are changed. The fake's
    // folder comes first to win the search; the system folders stay because the script needs
    // sleep.
    kt3test::setEnvironment("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str());
    kt3test::setEnvironment("CC", nullptr);
    kt3test::setEnvironment("KT2_SIMULATE_NO_MSVC", nullptr);

    std::atomic<int> ready{0};
    ToolchainPtr seen[2];
    std::thread pollers[2];
    for (int i = 0; i < 2; ++i) {
        pollers[i] = std::thread([&, i] {
            // A simple barrier: neither thread polls until both are running, so that their first
            // calls fall close together.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            EXPECT_EQ(pollToolchain(), nullptr); // the first probe alone takes 300 ms
            while (!(seen[i] = pollToolchain()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    resetToolchainSearch(); // a running discovery is left alone
    for (std::thread& t : pollers) t.join();
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(seen[0]->found) << seen[0]->error;
    EXPECT_EQ(getToolchain(), seen[0]);
    EXPECT_EQ(pollToolchain(), seen[0]);
    // Two pollers, a reset in the middle and a later getToolchain() leave just three lines, so one
    // discovery served them all. A second one would have repeated the probes.
    EXPECT_EQ(kt3test::readFileBytes(dir / "bin" / "calls.log"),
              "-dumpmachine\n-dumpfullversion -dumpversion\n--version\n");

    // "Check again": a new discovery and a new record; the old one stays valid in its holders.
    resetToolchainSearch();
    // Makes the second discovery end differently from the first, so that the found flags tell the
    // two records apart.
    kt3test::setEnvironment("KT2_SIMULATE_NO_MSVC", "1");
    ToolchainPtr again = getToolchain();
    EXPECT_NE(again, seen[0]);
    EXPECT_FALSE(again->found);
    EXPECT_TRUE(seen[0]->found);
    // The variable belongs to the whole process and would make a later search in it report no
    // compiler.
    kt3test::setEnvironment("KT2_SIMULATE_NO_MSVC", nullptr);
}

} // namespace
} // namespace kt2l
