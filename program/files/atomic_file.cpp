// Atomic output files, the removal of stale temporary files, and the registry that removes live ones on a signal or an
// exit.
#include "program/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// Named temporary files are ".BASE" + this + six random characters.
constexpr std::string_view kTempMark = ".abic-";
constexpr size_t kRandomChars = 6;

int registry_add(const std::string &path) {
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

void registry_drop(int slot) {
    if (slot >= 0) g_state[slot].store(0);
}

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

std::string folder_or_dot(const std::string &dir) { return dir.empty() ? std::string(".") : dir; }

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

bool is_temp_name(std::string_view name) {
    if (name.size() < 2 + kTempMark.size() + kRandomChars || name[0] != '.') return false;
    return name.substr(name.size() - kRandomChars - kTempMark.size(), kTempMark.size()) == kTempMark;
}

// The file a path names once every symlink of its last part is followed
// (a dangling link names the file it would create). Folders are kept as
// written, so that messages stay in the user's terms.
std::string follow_links(const std::string &path) {
    std::filesystem::path current(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

// Whether /proc/self/fd/N opens descriptor N, asked of the first one made
// and remembered: /proc is there for the whole run or not at all.
bool proc_fd_paths_work(const std::string &path) {
    static const bool works = ::access(path.c_str(), F_OK) == 0;
    return works;
}

}  // namespace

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

bool TempFile::create(const std::string &dir, const std::string &base, std::string &why) {
    remove();
    dir_ = dir;
    base_ = base;
    // Unnamed, the file cannot outlive the process, whatever ends it.
    int fd = -1;
    if (const char *value = std::getenv("ABIC_FAIL_AT"); value != nullptr && std::strcmp(value, "tmpfile") == 0)
        errno = EOPNOTSUPP;  // for the tests: a file system that refuses unnamed files
    else fd = ::open(folder_or_dot(dir).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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
    slot_ = registry_add(named_);
    return true;
}

bool TempFile::name_it() {
    if (!named_.empty()) return true;
    (void)::flock(fd_, LOCK_EX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name(dir_, base_);
        if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named_ = std::move(name);
            slot_ = registry_add(named_);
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
    if (injected_failure("link") || ::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    forget();
    return true;
}

void TempFile::remove() {
    if (!named_.empty()) ::unlink(named_.c_str());
    forget();
}

void TempFile::forget() {
    registry_drop(slot_);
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

bool same_file(const std::string &a, const std::string &b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

size_t remove_stale_temp_files(const std::string &dir) {
    const int dir_fd = ::open(folder_or_dot(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR *listing = ::fdopendir(dir_fd);
    if (listing == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    size_t removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (!is_temp_name(entry->d_name)) continue;
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        // A live process holds the lock on its file; one that was killed let go of it.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev && ::unlinkat(dir_fd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

void FolderSyncs::add(const std::string &dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (dir == last_ && !dirs_.empty()) return;
    dirs_.insert(dir);
    last_ = dir;
}

std::vector<std::string> FolderSyncs::sync_all() {
    std::set<std::string> dirs;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dirs.swap(dirs_);
        last_.clear();
    }
    std::vector<std::string> failures;
    for (const std::string &dir : dirs) {
        std::string why;
        if (!sync_folder(dir, why)) failures.push_back(folder_or_dot(dir) + ": " + why);
    }
    return failures;
}

namespace {

thread_local size_t t_row = 0;  // the batch row this thread converts

// Flushes a finished file to disk and gives it its name: a new name takes it
// in one step, a link; an existing one (or one that appeared meanwhile) is
// replaced by a rename of it under a temporary name. The folder is then
// flushed at once, or with the batch's others when `folders` is given.
bool place_file(TempFile &temp, const std::string &final, const std::string &dir, bool existed, FolderSyncs *folders,
                std::string &why) {
    if (injected_failure("fsync") || ::fsync(temp.fd()) != 0) {
        why = errno_text("cannot flush the file to disk");
        return false;
    }
    bool placed = false;
    if (!existed && temp.name().empty()) {
        placed = temp.link_as(final);
        if (!placed && errno != EEXIST) {
            why = errno_text("cannot move the finished file into place");
            return false;
        }
    }
    if (!placed) {
        if (!temp.name_it()) {
            why = errno_text("cannot give the finished file a name");
            return false;
        }
        if (injected_failure("rename") || ::rename(temp.name().c_str(), final.c_str()) != 0) {
            why = errno_text("cannot move the finished file into place");
            return false;
        }
        temp.forget();
    }
    // Make the new entry itself durable. The file is complete and in place by
    // now, so a folder that cannot be flushed here is not a failure of the output.
    if (folders != nullptr) {
        folders->add(dir);
    } else {
        std::string ignored;
        (void)sync_folder(dir, ignored);
    }
    return true;
}

}  // namespace

BatchOutputs::BatchOutputs(size_t rows, unsigned placers, size_t waiting, RowDone row_done)
    : pending_(rows), rowDone_(std::move(row_done)), waiting_(std::max<size_t>(waiting, 1)) {
    placers_.reserve(placers);
    for (unsigned i = 0; i < std::max(placers, 1u); ++i) placers_.emplace_back([this] { place_loop(); });
}

BatchOutputs::~BatchOutputs() { finish(); }

void BatchOutputs::begin_row(size_t row) {
    t_row = row;
    pending_[row].store(1, std::memory_order_relaxed);
}

void BatchOutputs::end_row(size_t row) { release(row); }

void BatchOutputs::release(size_t row) {
    if (pending_[row].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::string failure;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = failures_.find(row); found != failures_.end()) {
            failure = std::move(found->second);
            failures_.erase(found);
        }
    }
    rowDone_(row, failure);
}

void BatchOutputs::hand_over(std::unique_ptr<TempFile> temp, const std::string &final, const std::string &dir,
                             const std::string &target, bool existed) {
    pending_[t_row].fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < waiting_; });
    queue_.push_back(Placement{std::move(temp), final, dir, target, existed, t_row});
    lock.unlock();
    queued_.notify_one();
}

void BatchOutputs::place_loop() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [this] { return !queue_.empty() || finishing_; });
        if (queue_.empty()) return;
        Placement placement = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        room_.notify_one();
        std::string why;
        if (!place_file(*placement.temp, placement.final, placement.dir, placement.existed, &folders, why)) {
            const std::lock_guard<std::mutex> failed(mutex_);
            failures_.try_emplace(placement.row, placement.target + ": " + why);
        }
        placement.temp.reset();  // closed (and removed, if it never took its name) before the row is done
        release(placement.row);
    }
}

void BatchOutputs::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) return;
        finishing_ = true;
    }
    queued_.notify_all();
    for (std::thread &placer : placers_) placer.join();
}

bool sync_folder(const std::string &dir, std::string &why) {
    const int fd = ::open(folder_or_dot(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = errno_text("cannot open the folder to flush it to disk");
        return false;
    }
    const bool ok = !injected_failure("folder") && ::fsync(fd) == 0;
    if (!ok) why = errno_text("cannot flush the folder to disk");
    ::close(fd);
    return ok;
}

bool AtomicOutput::open(const std::string &target, std::string &why, BatchOutputs *batch) {
    batch_ = batch;
    target_ = target;
    toStdout_ = target == "-";
    if (toStdout_) return temp_->create(scratch_dir(), "abic-stdout", why);
    final_ = follow_links(target);
    const std::filesystem::path path(final_);
    struct stat existing {};
    if (::stat(final_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            why = "is a folder, not a file name";
            return false;
        }
        // As open(O_WRONLY) would: a file this user may not write is refused.
        if (::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0) {
            why = errno_text("cannot write");
            return false;
        }
        existed_ = true;
        stream_ = !S_ISREG(existing.st_mode);  // a device or a pipe is written into, as by the shell's >
        owner_ = existing.st_uid;
        group_ = existing.st_gid;
        mode_ = existing.st_mode & 07777;
    }
    if (stream_) return temp_->create(scratch_dir(), "abic-stream", why);
    if (path.filename().empty()) {
        why = "is a folder, not a file name";
        return false;
    }
    dir_ = path.parent_path().string();
    return temp_->create(dir_, path.filename().string(), why);
}

bool AtomicOutput::copy_into(int fd, std::string &why) {
    if (::lseek(temp_->fd(), 0, SEEK_SET) != 0) {
        why = errno_text("cannot read back the output");
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(temp_->fd(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            why = errno_text("cannot read back the output");
            return false;
        }
        if (!write_all(fd, buffer, static_cast<size_t>(n))) {
            why = errno_text(toStdout_ ? "cannot write standard output" : "cannot write");
            return false;
        }
    }
    temp_->remove();
    return true;
}

bool AtomicOutput::commit(std::string &why) {
    if (toStdout_) return copy_into(STDOUT_FILENO, why);
    if (stream_) {
        const int fd = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            why = errno_text("cannot open");
            return false;
        }
        const bool ok = copy_into(fd, why);
        ::close(fd);
        return ok;
    }
    // An existing target keeps its owner where the process may set it
    // (root), its group where the user belongs to it, and its permissions;
    // a new one gets the usual ones.
    if (existed_ && ::fchown(temp_->fd(), owner_, group_) != 0)
        (void)::fchown(temp_->fd(), static_cast<uid_t>(-1), group_);
    const mode_t mode = existed_ ? mode_ : (0666 & ~g_umask);
    if (::fchmod(temp_->fd(), mode) != 0) {
        why = errno_text("cannot set the permissions");
        return false;
    }
    if (batch_ != nullptr) {
        // Flushed and placed by the batch, while this thread converts on.
        batch_->hand_over(std::move(temp_), final_, dir_, target_, existed_);
        temp_ = std::make_unique<TempFile>();
        return true;
    }
    return place_file(*temp_, final_, dir_, existed_, nullptr, why);
}

}  // namespace abic_tool
