// Atomic output files and the registry that removes temporary files on a signal or an exit.
#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace abic_tool {
namespace {

// Live temporary files, readable from a signal handler: a slot is free (0),
// being filled or emptied (1), or names a file to remove (2).
constexpr int kSlots = 1024;
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
Slot g_slots[kSlots];
mode_t g_umask = 022;

int registry_add(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;  // full: the file is still removed on every ordinary path
}

void registry_drop(int slot) {
    if (slot >= 0) g_slots[slot].state.store(0);
}

void remove_live_files() {
    for (Slot &slot : g_slots)
        if (slot.state.load() == 2) ::unlink(slot.path);
}

void on_signal(int sig) {
    remove_live_files();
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

std::string errno_text(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// Which final step fails on purpose, for the tests of the failure paths.
bool injected_failure(const char *step) {
    const char *value = std::getenv("ABIC_FAIL_AT");
    if (value == nullptr || std::strcmp(value, step) != 0) return false;
    errno = EIO;
    return true;
}

bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void temp_files_install_cleanup() {
    g_umask = ::umask(0);
    ::umask(g_umask);
    install(SIGINT);
    install(SIGTERM);
    install(SIGHUP);
    install(SIGPIPE);  // a reader of standard output that goes away early
    std::atexit(remove_live_files);  // the codec's fatal errors end the process with exit()
}

bool TempFile::create(const std::string &dir, const std::string &base, std::string &why) {
    remove();
    std::string pattern = (dir.empty() ? std::string(".") : dir) + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        why = "cannot create a file in the folder " + (dir.empty() ? std::string(".") : dir) + ": " +
              std::strerror(errno);
        return false;
    }
    fd_ = fd;
    path_ = pattern;
    slot_ = registry_add(path_);
    return true;
}

void TempFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    forget();
}

void TempFile::forget() {
    registry_drop(slot_);
    slot_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

std::string scratch_dir() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool spool_stdin(TempFile &file, std::string &why) {
    if (!file.create(scratch_dir(), "abic-stdin", why)) return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            why = errno_text("cannot read standard input");
            return false;
        }
        if (!write_all(file.fd(), buffer, static_cast<size_t>(n))) {
            why = errno_text("cannot keep standard input in a temporary file");
            return false;
        }
    }
    return true;
}

bool AtomicOutput::open(const std::string &target, std::string &why) {
    target_ = target;
    toStdout_ = target == "-";
    if (toStdout_) return temp_.create(scratch_dir(), "abic-stdout", why);
    const std::filesystem::path path(target);
    if (path.filename().empty()) {
        why = "is a folder, not a file name";
        return false;
    }
    dir_ = path.parent_path().string();
    return temp_.create(dir_, path.filename().string(), why);
}

bool AtomicOutput::commit(std::string &why) {
    if (toStdout_) {
        if (::lseek(temp_.fd(), 0, SEEK_SET) != 0) {
            why = errno_text("cannot read back the output");
            return false;
        }
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(temp_.fd(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                why = errno_text("cannot read back the output");
                return false;
            }
            if (!write_all(STDOUT_FILENO, buffer, static_cast<size_t>(n))) {
                why = errno_text("cannot write standard output");
                return false;
            }
        }
        temp_.remove();
        return true;
    }
    // An existing target keeps its permissions; a new one gets the usual ones.
    struct stat existing {};
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                : (0666 & ~g_umask);
    if (::fchmod(temp_.fd(), mode) != 0) {
        why = errno_text("cannot set the permissions");
        return false;
    }
    if (injected_failure("fsync") || ::fsync(temp_.fd()) != 0) {
        why = errno_text("cannot flush the file to disk");
        return false;
    }
    if (injected_failure("rename") || ::rename(temp_.path().c_str(), target_.c_str()) != 0) {
        why = errno_text("cannot move the finished file into place");
        return false;
    }
    temp_.forget();
    // Make the rename itself durable. The file is complete and in place by
    // now, so a folder that cannot be flushed is not a failure of the output.
    const int dirFd = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace abic_tool
