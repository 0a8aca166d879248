// The timing loop the benchmarks share: the best of several runs, since the machines are noisy.
#pragma once

#include <algorithm>
#include <chrono>

namespace kt3bench {

// Seconds of the fastest of rounds calls of body.
template <typename Body>
double bestSeconds(int rounds, Body body) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        body();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace kt3bench
