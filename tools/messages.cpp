// Serialised messages on standard error and the batch progress bar.
#include "messages.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace abic_tool {
namespace {

// Keeps messages and a one-line progress bar from overwriting each other on standard error. g_lock
// guards the state below and the terminal line; the _locked helpers expect it to be held, as a
// std::mutex must not be locked twice by one thread. progress_start resets the counts and decides
// whether a bar is shown, and report redraws it from the last counts.
std::mutex g_lock;
bool g_progressShown = false;
size_t g_total = 0, g_done = 0, g_failed = 0;

void draw_locked() {
    constexpr int kWidth = 30;
    // 5 of 12 gives 5 * 30 / 12 = 12 marks; a total of 0 draws a full bar instead of dividing by
    // zero.
    const int filled = g_total == 0 ? kWidth : static_cast<int>(g_done * kWidth / g_total);
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "==============================", kWidth - filled, "",
                 g_done, g_total);
    if (g_failed > 0) std::fprintf(stderr, " (%zu failed)", g_failed);
    std::fflush(stderr);
}

void clear_locked() {
    std::fputs("\r\033[K", stderr);
}

}  // namespace

void report(const std::string &text) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_progressShown) clear_locked();
    std::fprintf(stderr, "abic: %s\n", text.c_str());
    if (g_progressShown) draw_locked();
    std::fflush(stderr);
}

void progress_start(size_t total) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_total = total;
    g_done = g_failed = 0;
    g_progressShown = ::isatty(STDERR_FILENO) == 1;
    if (g_progressShown) draw_locked();
}

void progress_update(size_t done, size_t failed) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_done = done;
    g_failed = failed;
    if (g_progressShown) draw_locked();
}

void progress_stop() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_progressShown) clear_locked();
    g_progressShown = false;
    std::fflush(stderr);
}

}  // namespace abic_tool
