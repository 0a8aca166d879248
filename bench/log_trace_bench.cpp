// Cost of one "--trace" line: a trace line of the length the HLE trace writes, to kt3recomp.log
// and standard error, against the same line followed by a flush of the file (what a flush per line
// would cost) and an information line. Run with standard error sent to /dev/null, so that the
// terminal is not what is measured:
//
//     build/bench/log_trace_bench 2>/dev/null

#include <cstdio>
#include <filesystem>

#include "best_time.h"
#include "runtime/core/log.h"
#include "support/temp_dir.h"

namespace {

constexpr int kLines = 200000;
constexpr int kRounds = 5;

double nsPerLine(const std::filesystem::path& log, kt2rt::LogLevel level, bool flushEach) {
    double seconds = kt3bench::bestSeconds(kRounds, [&] {
        kt2rt::openLogFile(log); // truncated: every round writes the same file from its start
        for (int i = 0; i < kLines; ++i) {
            kt2rt::logMessage(level, "HLE", "sceIoRead(fd=%d, buf=%08x, size=%u) -> %d", 3,
                              0x08804000u + static_cast<unsigned>(i), 2048u, 2048);
            if (flushEach) kt2rt::flushLog();
        }
    });
    return seconds * 1e9 / kLines;
}

} // namespace

int main() {
    kt3test::TempDir dir;
    std::filesystem::path log = dir / "kt3recomp.log";
    kt2rt::setLogLevel(kt2rt::kLogTrace);
    double trace = nsPerLine(log, kt2rt::kLogTrace, false);
    double flushed = nsPerLine(log, kt2rt::kLogTrace, true);
    double info = nsPerLine(log, kt2rt::kLogInfo, false);
    kt2rt::openLogFile({});
    std::printf("trace line:                 %7.0f ns\n", trace);
    std::printf("trace line, flushed each:   %7.0f ns (%.2fx)\n", flushed, flushed / trace);
    std::printf("information line:           %7.0f ns (%.2fx)\n", info, info / trace);
    return 0;
}
