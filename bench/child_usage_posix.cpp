// Resource use of the benchmark process and of the children it has waited for.
#include <cstdlib>
#include <sys/resource.h>

#include "child_usage.h"

namespace bench {

namespace {

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

}  // namespace

Usage usageNow() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(children.ru_utime) + seconds(children.ru_stime), children.ru_maxrss, self.ru_maxrss};
}

double loadAverage() {
    double load[1];
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

}  // namespace bench
