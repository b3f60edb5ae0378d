// Serialised messages on standard error and the batch progress bar.
#include "program/files/messages.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace abic_tool {
namespace {

// Guards g_err and the bar's plain state below. The functions ending in _locked expect the caller
// to hold it. progress_on_signal must not take it: the interrupted thread may already hold it.
std::mutex g_lock;
std::FILE *g_err = stderr;  // standard error as the process had it, while a batch captures the module's
bool g_progress_shown = false;
size_t g_total = 0, g_done = 0, g_failed = 0;

// What a signal handler may read: plain atomics, no lock.
std::atomic<bool> g_batch_running{false}, g_bar_drawn{false};
std::atomic<size_t> g_signal_total{0}, g_signal_converted{0};
// Kept in step with g_err. A bare descriptor, because a handler may call write() but not stdio.
std::atomic<int> g_signal_fd{STDERR_FILENO};
std::atomic<const char *> g_signal_words{"converted"};
std::string g_caption, g_after;  // drawn before and after the bar

void draw_locked() {
    constexpr int kWidth = 30;
    // A total of 0 draws a full bar instead of dividing by zero. 15 of 60 gives 15 * 30 / 60 = 7
    // signs and 23 blanks.
    const int filled = g_total == 0 ? kWidth : static_cast<int>(g_done * kWidth / g_total);
    std::fprintf(g_err, "\r%s[%.*s%*s] %zu/%zu", g_caption.c_str(), filled,
                 "==============================", kWidth - filled, "", g_done, g_total);
    if (g_failed > 0) std::fprintf(g_err, " (%zu failed)", g_failed);
    // The erase removes what is left of a longer text drawn before.
    if (!g_after.empty()) std::fprintf(g_err, "%s\033[K", g_after.c_str());
    // The bar ends without a newline and the kept copy is buffered, so only a flush makes it show.
    std::fflush(g_err);
}

void clear_locked() { std::fputs("\r\033[K", g_err); }

// Appends the decimal digits of `value` at `at`; returns the new end.
char *put_number(char *at, size_t value) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first, so 307 is stored as 7, 0, 3 and copied backwards. The loop
    // runs at least once, so 0 prints as "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *at++ = digits[--n];
    return at;
}

char *put_text(char *at, const char *text) {
    while (*text != '\0') *at++ = *text++;
    return at;
}

}  // namespace

std::string display_name(const std::string &path, bool is_input) {
    if (path == "-") return is_input ? "standard input" : "standard output";
    return path;
}

void report(const std::string &text) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_progress_shown) clear_locked();
    std::fprintf(g_err, "abic: %s\n", text.c_str());
    if (g_progress_shown) draw_locked();
    std::fflush(g_err);
}

void progress_start(size_t total, bool show) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_total = total;
    g_done = g_failed = 0;
    // Asks about g_err, not descriptor 2, which a batch may have captured by now.
    g_progress_shown = show && ::isatty(::fileno(g_err)) == 1;
    g_signal_total = total;
    g_signal_converted = 0;
    g_signal_words = "converted";
    g_caption.clear();
    g_after.clear();
    g_bar_drawn = g_progress_shown;
    // Set last, so a handler that sees it also sees this batch's counts and words.
    g_batch_running = true;
    if (g_progress_shown) draw_locked();
}

void progress_update(size_t done, size_t converted, size_t failed) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_done = done;
    g_failed = failed;
    // The handler reports conversions, not rows finished: with 10 done and 2 failed, the bar says
    // 10 and a signal says 8.
    g_signal_converted = converted;
    if (g_progress_shown) draw_locked();
}

void progress_caption(const std::string &before, const std::string &after) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_caption = before;
    g_after = after;
    if (g_progress_shown) draw_locked();
}

void progress_signal_count(size_t done, size_t total, const char *words) {
    g_signal_converted = done;
    g_signal_total = total;
    g_signal_words = words;
}

void progress_stop() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_batch_running = false;
    g_bar_drawn = false;
    if (g_progress_shown) clear_locked();
    g_progress_shown = false;
    std::fflush(g_err);
}

void messages_keep_stderr() {
    std::lock_guard<std::mutex> lock(g_lock);
    const int fd = ::dup(STDERR_FILENO);
    std::FILE *kept = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (kept == nullptr) {
        // fdopen failed and did not take the descriptor. Messages then stay on stderr.
        if (fd >= 0) ::close(fd);
        return;
    }
    std::fflush(stderr);
    g_err = kept;
    g_signal_fd = fd;
}

void messages_release_stderr() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_err == stderr) return;
    // Switched back before fclose, so a handler starting later does not pick up a closed
    // descriptor.
    g_signal_fd = STDERR_FILENO;
    std::fclose(g_err);
    g_err = stderr;
}

void progress_on_signal() {
    // On the stack, since a handler must not allocate. Everything but the words takes at most 69
    // bytes with 20-digit counts, which leaves 59 for them; put_text checks no bound.
    char line[128];
    char *at = line;
    if (g_bar_drawn.load()) at = put_text(at, "\r\033[K");
    if (g_batch_running.load()) {
        at = put_text(at, "abic: interrupted: ");
        at = put_number(at, g_signal_converted.load());
        at = put_text(at, " of ");
        at = put_number(at, g_signal_total.load());
        at = put_text(at, " ");
        at = put_text(at, g_signal_words.load());
        at = put_text(at, "\n");
    }
    if (at != line) (void)!::write(g_signal_fd.load(), line, static_cast<size_t>(at - line));
}

}  // namespace abic_tool
