// Times repeated calls on the steady clock: one run at a time, and the median of runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

struct TimingPlan {
    int runs;            // runs to take the median of
    double min_seconds;  // each run repeats the call until at least this much time has passed
};

// Seconds per call over one run that repeats the call until at least
// min_seconds have passed, or a negative value as soon as a call fails
// (returns false).
template <typename Call>
[[nodiscard]] double time_run(double min_seconds, Call &&call) {
    using Clock = std::chrono::steady_clock;
    long calls = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        if (!call()) return -1;
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < min_seconds);
    return elapsed / static_cast<double>(calls);
}

[[nodiscard]] inline double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
