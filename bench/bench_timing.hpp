#pragma once
// Timing for the save benchmarks: wall time and the CPU time of the programs
// started meanwhile (ffmpeg), the median of several runs, and the machine's load.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace bench {

inline double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

inline double load_average() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Times `work`; a run that fails ends the benchmark, as its figures would mean nothing.
template <class F>
Timing timed(F work) {
    const double cpu0 = children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!work()) std::exit(1);
    const auto t1 = std::chrono::steady_clock::now();
    return Timing{std::chrono::duration<double>(t1 - t0).count(), children_cpu_seconds() - cpu0};
}

// The run of median wall time.
inline Timing median(std::vector<Timing> runs) {
    std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

}  // namespace bench
