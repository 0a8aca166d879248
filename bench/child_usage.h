// What the tools a benchmark starts cost: CPU time and peak memory; and how busy the machine is.
#pragma once

namespace bench {

struct Usage {
    double childCpuSeconds; // user + system time of every child waited for so far
    long childPeakKb;       // the largest resident set of any of them
    long selfPeakKb;        // this process's own largest resident set
};

Usage usageNow();

// The system's one-minute load average; -1 when unknown.
double loadAverage();

// User + system time a running process has used so far; -1 when it cannot be read (it ended).
double processCpuSeconds(unsigned pid);

} // namespace bench
