// Atomic outputs: data into a temporary file beside the target, which commit() puts in place or copies into a stream.
#include "program/files/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "program/files/live_files.h"
#include "program/files/system_calls.h"

namespace abic_tool {
namespace {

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

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool is_folder_name(const std::string &target) {
    struct stat info {};
    return (!target.empty() && target.back() == '/') || (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

bool is_written_into(const std::string &target) {
    struct stat info {};
    return target != "-" && ::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool AtomicOutput::open(const std::string &target, std::string &why, BatchOutputs *batch) {
    batch_ = batch;
    target_ = target;
    to_stdout_ = target == "-";
    if (to_stdout_) return temp_->create(scratch_dir(), "abic-stdout", why);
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
            why = errno_text(to_stdout_ ? "cannot write standard output" : "cannot write");
            return false;
        }
    }
    temp_->remove();
    return true;
}

bool AtomicOutput::commit(std::string &why) {
    if (to_stdout_) return copy_into(STDOUT_FILENO, why);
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
    const mode_t mode = existed_ ? mode_ : (0666 & ~process_umask());
    if (::fchmod(temp_->fd(), mode) != 0) {
        why = errno_text("cannot set the permissions");
        return false;
    }
    // The checksum is of the bytes the file holds as it takes its name,
    // read back from it: writers seek and write over what they wrote (a
    // TIFF's directory, a PDF's cross-reference offsets), so the bytes
    // passed to write() in order are not always the file's.
    FileChecksum checksum{target_, {}};
    if (checksums_ != nullptr && !sha256_of_file(temp_->fd(), checksum.sha256, why)) return false;
    if (batch_ != nullptr) {
        if (!batch_->claim(final_, why)) return false;
        // Flushed and placed by the batch, while this thread converts on.
        batch_->hand_over(std::move(temp_), final_, dir_, target_, existed_);
        temp_ = std::make_unique<TempFile>();
        if (checksums_ != nullptr) checksums_->push_back(std::move(checksum));
        return true;
    }
    if (!place_file(*temp_, final_, dir_, existed_, nullptr, why)) return false;
    if (checksums_ != nullptr) checksums_->push_back(std::move(checksum));
    return true;
}

}  // namespace abic_tool
