// The probe's search over many widths: threads take the widths in order, each with its own sixteen lanes.
#include "libabic/src/abic_probe_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "libabic/src/abic_probe_lanes.h"
#include "libabic/src/abic_probe_match.h"
#include "libabic/src/abic_probe_order.h"
#include "libabic/src/abic_probe_rank.h"

namespace abic_library::probe {
namespace {

struct Search {
    Search(const uint8_t *stream_in, size_t size_in, int depth_in, bool first_in, uint64_t max_pixels_in,
           const WidthOrder *order_in, const abic_probe_options *options_in, const Settings *settings_in)
        : settings(settings_in),
          stream(stream_in),
          size(size_in),
          depth(depth_in),
          first(first_in),
          max_pixels(max_pixels_in),
          order(order_in),
          options(options_in) {}

    const Settings *settings;
    const uint8_t *stream;
    size_t size;
    int depth;
    bool first;
    uint64_t max_pixels;
    const WidthOrder *order;
    const abic_probe_options *options;

    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> stop{false};
    std::atomic<size_t> first_found{SIZE_MAX};
    std::mutex lock;  // guards what follows
    std::condition_variable finished;
    std::vector<abic_candidate> found;
    std::vector<size_t> found_at;  // each candidate's place in the order
    int error = ABIC_OK;
    bool user_stopped = false;
    unsigned running = 0;
    std::chrono::steady_clock::time_point reported{};

    void fail(int status) {
        std::lock_guard<std::mutex> guard(lock);
        if (error == ABIC_OK) error = status;
        stop.store(true);
    }

    // The progress callback, at most every 50 ms unless `now`; on the calling thread only. Once the
    // search is over (`last`) its answer no longer matters.
    void report(bool now, bool last = false) {
        if (options->progress == nullptr) return;
        const auto clock = std::chrono::steady_clock::now();
        if (!now && clock - reported < std::chrono::milliseconds(50)) return;
        reported = clock;
        const auto total = static_cast<uint32_t>(std::min<size_t>(order->size(), UINT32_MAX));
        const auto widths_done = static_cast<uint32_t>(std::min<size_t>(done.load(), total));
        if (options->progress(options->user, widths_done, total) != 0 && !last) {
            std::lock_guard<std::mutex> guard(lock);
            user_stopped = true;
            stop.store(true);
        }
    }

    // The next width's place in the order, or false when there is none left or the search stops.
    bool take(size_t *i) {
        *i = next.fetch_add(1);
        return *i < order->size() && !stop.load() && !(first && *i > first_found.load());
    }

    // The search at the width in place i of the order, from its first line or from where the
    // lanes gave it back. With `lanes` and a free lane there, a width whose lines turn to noise
    // goes on in that lane. False when the search must stop.
    bool finish(size_t i, const LaneHandOver *from, std::vector<abic_candidate> *here, bool caller,
                ProbeLanes *lanes = nullptr, int lane = -1, LaneHandOver *moving = nullptr) {
        const StopCheck check{&stop,
                              first ? &first_found : nullptr,
                              i,
                              settings->settled,
                              settings->settled_lines,
                              settings->padding,
                              settings->encodable,
                              settings->nonzero_end,
                              settings->proving,
                              settings->padding ? nullptr : settings->white};
        here->clear();
        const uint32_t width = order->at(i);
        // Looking for the first match, the common widths (tried first, one a thread) stay in the
        // scanner: a lane's width shares its thread with the other lanes.
        const bool to_lanes = lanes != nullptr && !settings->padding && width >= ProbeLanes::kMinWidth &&
                              width <= ProbeLanes::kMaxWidth && !(first && i < order->common.size());
        bool moved = false;
        const int status = probe_one_width(stream, size, width, depth, max_pixels, check, here, from,
                                           to_lanes ? moving : nullptr, &moved);
        if (status == ABIC_OK && moved) {
            if (lanes->start(lane, most_lines_at(width, max_pixels), i, moving)) return true;
            fail(ABIC_ERROR_NO_MEMORY);
            return false;
        }
        if (status != ABIC_OK && status != ABIC_ERROR_STOPPED) {
            fail(status);
            return false;
        }
        // Stopped: by the caller, or with `first` because a width earlier in the order matched.
        if (status == ABIC_OK && !here->empty()) {
            std::lock_guard<std::mutex> guard(lock);
            found.insert(found.end(), here->begin(), here->end());
            found_at.insert(found_at.end(), here->size(), i);
            // A degenerate shape does not end the search for the first match: a plausible width may follow.
            const bool plausible = std::any_of(here->begin(), here->end(), [](const abic_candidate &c) {
                return !degenerate_shape(c.width, c.height);
            });
            size_t seen = first_found.load();
            while (plausible && i < seen && !first_found.compare_exchange_weak(seen, i)) {}
        }
        done.fetch_add(1);
        if (caller) report(false);
        return true;
    }

    // Takes widths until there are none left or the search stops; `caller` reports progress.
    void work(bool caller) {
        std::vector<abic_candidate> here;
        if (settings->lanes && !settings->padding && ProbeLanes::available() && size >= 2 &&
            size <= static_cast<size_t>(INT32_MAX)) {
            work_in_lanes(caller, &here);
            return;
        }
        size_t i = 0;
        while (take(&i) && finish(i, nullptr, &here, caller)) {}
    }

    // The same with a thread's sixteen lanes: each width starts in the scanner, which moves it to a
    // lane once its lines are noise; the lanes give it back where the scanner is faster.
    void work_in_lanes(bool caller, std::vector<abic_candidate> *here) {
        ProbeLanes lanes(stream, size, settings->proving);
        LaneHandOver from;
        LaneHandOver moving;  // a width on its way to a lane
        bool more = true;
        for (;;) {
            for (int lane = lanes.free_lane(); more && lane >= 0; lane = lanes.free_lane()) {
                size_t i = 0;
                if (!take(&i)) {
                    more = false;
                    break;
                }
                if (!finish(i, nullptr, here, caller, &lanes, lane, &moving)) return;
            }
            if (lanes.idle()) break;
            if (stop.load()) return;
            if (first) {
                // Widths after the first match in the order need no more work.
                for (uint32_t m = lanes.busy(); m != 0; m &= m - 1) {
                    const int lane = __builtin_ctz(m);
                    if (lanes.tag(lane) > first_found.load()) {
                        lanes.drop(lane);
                        done.fetch_add(1);
                    }
                }
            }
            for (uint32_t m = lanes.run(); m != 0; m &= m - 1) {
                const int lane = __builtin_ctz(m);
                const size_t i = lanes.tag(lane);
                lanes.hand_over(lane, &from);
                if (!finish(i, &from, here, caller, &lanes, lane, &moving)) return;
            }
            if (caller) report(false);
        }
    }

    void worker() {
        work(false);
        std::lock_guard<std::mutex> guard(lock);
        --running;
        finished.notify_all();
    }

    // Runs the search on `threads` threads of its own (the calling thread meanwhile reports
    // progress), or on the calling thread alone.
    void run(unsigned threads) {
        report(true);  // the search starts: 0 widths done
        if (stop.load()) return;
        std::vector<std::thread> pool;
        if (threads > 1) {
            for (unsigned t = 0; t < threads; ++t) {
                try {
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        ++running;
                    }
                    pool.emplace_back(&Search::worker, this);
                } catch (const std::system_error &) {
                    std::lock_guard<std::mutex> guard(lock);
                    --running;  // fewer threads than asked: the ones there are do the work
                    break;
                }
            }
        }
        if (pool.empty()) {
            work(true);
        } else {
            std::unique_lock<std::mutex> guard(lock);
            while (running > 0) {
                if (!finished.wait_for(guard, std::chrono::milliseconds(50), [&] { return running == 0; })) {
                    guard.unlock();
                    report(false);
                    guard.lock();
                }
            }
        }
        for (std::thread &thread : pool) thread.join();
        if (!user_stopped && error == ABIC_OK) report(true, true);
    }
};

}  // namespace

int search_widths(const uint8_t *stream, size_t size, const abic_probe_options &options, uint64_t max_pixels,
                  const WidthOrder &order, const Settings &settings, std::vector<abic_candidate> *found,
                  bool *stopped) {
    Search search(stream, size, options.depth, options.first != 0, max_pixels, &order, &options, &settings);
    search.run(static_cast<unsigned>(std::min<size_t>(options.threads, order.size())));
    *stopped = search.user_stopped;
    if (search.error != ABIC_OK) return search.error;
    if (options.first != 0) {
        // The matches at the first width in the order that has a plausible one, and the degenerate
        // ones found before it (ranked after it); all of them when no width has a plausible one.
        const size_t at = search.first_found.load();
        for (size_t i = 0; i < search.found.size(); ++i)
            if (search.found_at[i] <= at) found->push_back(search.found[i]);
    } else {
        *found = std::move(search.found);
    }
    return ABIC_OK;
}

}  // namespace abic_library::probe
