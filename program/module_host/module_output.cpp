// Capturing the module's standard output and standard error per file (single commands) or per batch (through a pipe).
#include "program/module_host/module_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace abic_tool {
namespace {

// The process's own standard output and error while a capture holds them;
// -1 when none does. An exit() inside the module gives them back (and shows
// what was captured), so that its last words are not lost.
int g_saved_out = -1, g_saved_err = -1, g_capture_fd = -1;

std::mutex g_flight_lock;
std::multiset<std::string> g_in_flight;

void copy_fd(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) != 0) return;
    char buffer[4096];
    for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
        if (::write(to, buffer, static_cast<size_t>(n)) != n) return;
}

void give_back_streams() {
    if (g_saved_out < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(g_saved_out, STDOUT_FILENO);
    ::dup2(g_saved_err, STDERR_FILENO);
    ::close(g_saved_out);
    ::close(g_saved_err);
    g_saved_out = g_saved_err = -1;
}

void on_exit_during_capture() {
    const int captured = g_capture_fd;
    give_back_streams();
    if (captured >= 0) copy_fd(captured, STDERR_FILENO);
}

// Points standard output and error at `fd`, keeping the originals.
bool take_streams(int fd) {
    static std::once_flag hook;
    std::call_once(hook, [] { std::atexit(on_exit_during_capture); });
    std::fflush(stdout);
    std::fflush(stderr);
    g_saved_out = ::dup(STDOUT_FILENO);
    g_saved_err = ::dup(STDERR_FILENO);
    if (g_saved_out < 0 || g_saved_err < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        for (auto [saved, stream] : {std::pair{g_saved_out, STDOUT_FILENO}, std::pair{g_saved_err, STDERR_FILENO}}) {
            if (saved < 0) continue;
            ::dup2(saved, stream);
            ::close(saved);
        }
        g_saved_out = g_saved_err = -1;
        return false;
    }
    return true;
}

// Calls `each` with every whole line of `text` (and a last one unended).
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) each(std::string(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::string files_in_flight() {
    std::lock_guard<std::mutex> lock(g_flight_lock);
    std::string names;
    for (const std::string &file : g_in_flight) names += (names.empty() ? "" : ", ") + file;
    return names;
}

}  // namespace

ModuleMessages::ModuleMessages(bool active) {
    if (!active) return;
    std::string why;
    // Without a scratch file, the module's messages still stay off standard
    // output (which may carry an image): they go to standard error as they come.
    const bool captured = capture_.create(scratch_dir(), "abic-module", why);
    active_ = take_streams(captured ? capture_.fd() : STDERR_FILENO);
    if (active_ && captured) g_capture_fd = capture_.fd();
}

void ModuleMessages::restore() {
    if (!active_) return;
    g_capture_fd = -1;
    give_back_streams();
    active_ = false;
}

ModuleMessages::~ModuleMessages() {
    if (!active_) return;
    restore();
    if (capture_.fd() >= 0) copy_fd(capture_.fd(), STDERR_FILENO);  // not finished: shown as they came
}

void ModuleMessages::finish(const std::string &file, Verbosity verbosity) {
    if (!active_) return;
    restore();
    if (verbosity == Verbosity::Quiet || capture_.fd() < 0 || ::lseek(capture_.fd(), 0, SEEK_SET) != 0) return;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(capture_.fd(), buffer, sizeof buffer)) > 0 && text.size() < (1u << 16);)
        text.append(buffer, static_cast<size_t>(n));
    for_each_line(text, [&](const std::string &line) { report(file + ": the module says: " + line); });
}

BatchModuleMessages::BatchModuleMessages(Verbosity verbosity) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    messages_keep_stderr();
    if (!take_streams(ends[1])) {
        messages_release_stderr();
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);  // standard output and error hold the write end now
    read_end_ = ends[0];
    active_ = true;
    reader_ = std::thread([this, verbosity] {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(read_end_, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            const size_t last = pending.rfind('\n');
            if (last == std::string::npos) continue;
            if (verbosity != Verbosity::Quiet) {
                const std::string files = files_in_flight();
                for_each_line(std::string_view(pending).substr(0, last), [&](const std::string &line) {
                    report((files.empty() ? std::string() : "while converting " + files + ": ") +
                           "the module says: " + line);
                });
            }
            pending.erase(0, last + 1);
        }
        if (!pending.empty() && verbosity != Verbosity::Quiet) report("the module says: " + pending);
    });
}

BatchModuleMessages::~BatchModuleMessages() {
    if (!active_) return;
    give_back_streams();  // the last write ends close: the reader sees the end
    reader_.join();
    ::close(read_end_);
    messages_release_stderr();
}

FileInFlight::FileInFlight(const std::string &file) : file_(file) {
    std::lock_guard<std::mutex> lock(g_flight_lock);
    g_in_flight.insert(file_);
}

FileInFlight::~FileInFlight() {
    std::lock_guard<std::mutex> lock(g_flight_lock);
    g_in_flight.erase(g_in_flight.find(file_));
}

}  // namespace abic_tool
