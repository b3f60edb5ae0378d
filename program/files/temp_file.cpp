// Temporary files: created unnamed or under a random name, named, linked into place, removed.
#include "program/files/temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "program/files/live_files.h"
#include "program/files/system_calls.h"

namespace abic_tool {
namespace {

// Named temporary files are ".BASE" + this + six random characters.
constexpr std::string_view kTempMark = ".abic-";
constexpr size_t kRandomChars = 6;

// DIR/.BASE.abic-XXXXXX with fresh random characters.
std::string temp_name(const std::string &dir, const std::string &base) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kRandomChars] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        for (size_t i = 0; i < kRandomChars; ++i) random[i] = static_cast<unsigned char>(std::rand());
    std::string name = folder_or_dot(dir) + "/." + base + std::string(kTempMark);
    for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
    return name;
}

// Whether /proc/self/fd/N opens descriptor N, asked of the first one made
// and remembered: /proc is there for the whole run or not at all.
bool proc_fd_paths_work(const std::string &path) {
    static const bool works = ::access(path.c_str(), F_OK) == 0;
    return works;
}

}  // namespace

bool is_temp_name(std::string_view name) {
    if (name.size() < 2 + kTempMark.size() + kRandomChars || name[0] != '.') return false;
    return name.substr(name.size() - kRandomChars - kTempMark.size(), kTempMark.size()) == kTempMark;
}

bool TempFile::create(const std::string &dir, const std::string &base, std::string &why) {
    remove();
    dir_ = dir;
    base_ = base;
    // Unnamed, the file cannot outlive the process, whatever ends it.
    int fd = -1;
    if (!failure_injected("tmpfile", EOPNOTSUPP))  // as a file system that refuses unnamed files
        fd = ::open(folder_or_dot(dir).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fd_ = fd;
        path_ = "/proc/self/fd/" + std::to_string(fd);
        if (proc_fd_paths_work(path_)) return true;
        ::close(fd);  // no /proc: a named file it is
        fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        why = "cannot create a file in the folder " + folder_or_dot(dir) + ": " + std::strerror(errno);
        return false;
    }
    std::string pattern = folder_or_dot(dir) + "/." + base + std::string(kTempMark) + "XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot create a file in the folder " + folder_or_dot(dir) + ": " + std::strerror(errno);
        return false;
    }
    (void)::flock(fd, LOCK_EX);  // held while the process lives: not stale
    fd_ = fd;
    path_ = named_ = pattern;
    slot_ = live_file_add(named_);
    return true;
}

bool TempFile::name_it() {
    if (!named_.empty()) return true;
    (void)::flock(fd_, LOCK_EX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name(dir_, base_);
        if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named_ = std::move(name);
            slot_ = live_file_add(named_);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TempFile::link_as(const std::string &name) {
    if (!named_.empty()) {
        errno = EINVAL;  // a named file is renamed, not linked
        return false;
    }
    if (failure_injected("link", EIO) ||
        ::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    forget();
    return true;
}

void TempFile::remove() {
    if (!named_.empty()) ::unlink(named_.c_str());
    forget();
}

void TempFile::forget() {
    live_file_drop(slot_);
    slot_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    named_.clear();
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

}  // namespace abic_tool
