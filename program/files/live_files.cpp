// The registry of live temporary files, and the signal handlers and exit hook that remove them.
#include "program/files/live_files.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "program/files/messages.h"

namespace abic_tool {
namespace {

// Live temporary files, readable from a signal handler: a slot is free (0),
// being filled or emptied (1), or names a file to remove (2). Both arrays are
// zero from the start, not set by code: the paths' 4 MiB are touched only
// where a file is registered, and the states, which every scan reads, lie
// together in one page.
constexpr int kSlots = 1024;
constinit std::atomic<int> g_state[kSlots]{};
constinit char g_path[kSlots][PATH_MAX]{};
mode_t g_umask = 022;

void remove_live_files() {
    for (int i = 0; i < kSlots; ++i)
        if (g_state[i].load() == 2) ::unlink(g_path[i]);
}

void on_signal(int sig) {
    remove_live_files();
    progress_on_signal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install(int sig) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) return;  // started with it ignored (a background job): keep it so
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

}  // namespace

int live_file_add(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_state[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(g_path[i], path.c_str(), path.size() + 1);
            g_state[i].store(2);
            return i;
        }
    }
    return -1;  // full: the file is still removed on every ordinary path
}

void live_file_drop(int slot) {
    if (slot >= 0) g_state[slot].store(0);
}

mode_t process_umask() { return g_umask; }

void temp_files_install_cleanup() {
    g_umask = ::umask(0);
    ::umask(g_umask);
    install(SIGINT);
    install(SIGQUIT);
    install(SIGTERM);
    install(SIGHUP);
    install(SIGPIPE);                // a reader of standard output that goes away early
    std::atexit(remove_live_files);  // the codec's fatal errors end the process with exit()
}

}  // namespace abic_tool
