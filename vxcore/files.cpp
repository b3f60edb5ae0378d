// Files on POSIX descriptors: open, close, read, write, seek and truncate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "vxcore/faults.h"
#include "vxcore/vxcore.h"

namespace {

constexpr uint32_t kTransferFailed = 0xFFFFFFFFu;

// Handles are descriptors; anything outside a descriptor's range is no file.
bool as_descriptor(VxFile file, int *fd) {
    if (file < 0 || file > INT_MAX) return false;
    *fd = static_cast<int>(file);
    return true;
}

// The toolkit's permission bits: every file is readable; 0x80 makes it writable too.
mode_t creation_mode(int32_t permission) {
    return (permission & kVxPermWrite) != 0 ? 0666 : 0444;  // the umask still applies
}

// Moves count bytes unless the file ends first; the bytes moved, or the failure value.
template <typename Transfer>
uint32_t transfer_all(Transfer step, uint32_t count) {
    uint32_t moved = 0;
    while (moved < count) {
        size_t chunk = count - moved;
        if (chunk > 0x40000000) chunk = 0x40000000;  // keep each call well inside ssize_t
        ssize_t done = step(moved, chunk);
        if (done < 0) {
            if (errno == EINTR) continue;
            return kTransferFailed;
        }
        if (done == 0) break;  // end of file (or a device that takes no more)
        moved += static_cast<uint32_t>(done);
    }
    return moved;
}

// A failing transfer moves one byte less than asked; nothing at all can't be short, so it fails.
bool faulted_count(uint32_t count, uint32_t *short_count) {
    if (!vxcore::fault_hit(kVxFaultFile)) return false;
    *short_count = count > 0 ? count - 1 : kTransferFailed;
    return true;
}

}  // namespace

extern "C" {

VX_API VxFile vxFileOpen(const char *name, int32_t flags, int32_t permission) {
    if (vxcore::fault_hit(kVxFaultFile)) return kVxNoFile;
    if (name == nullptr) return kVxNoFile;
    int open_flags = ((flags & kVxOpenReadWrite) != 0 ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if ((flags & kVxOpenCreate) != 0) open_flags |= O_CREAT;
    int fd = -1;
    do {
        fd = ::open(name, open_flags, creation_mode(permission));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kVxNoFile : static_cast<VxFile>(fd);
}

VX_API int32_t vxFileClose(VxFile file) {
    int fd = -1;
    if (!as_descriptor(file, &fd)) return -1;
    // Linux frees the descriptor even when close is interrupted: never retry.
    return ::close(fd) == 0 ? 1 : -1;
}

VX_API uint32_t vxFileRead(VxFile file, void *buffer, uint32_t count) {
    uint32_t short_count = 0;
    bool faulted = faulted_count(count, &short_count);
    if (faulted && count == 0) return short_count;
    int fd = -1;
    if (!as_descriptor(file, &fd) || (buffer == nullptr && count > 0)) return kTransferFailed;
    auto *bytes = static_cast<char *>(buffer);
    return transfer_all([&](uint32_t at, size_t chunk) { return ::read(fd, bytes + at, chunk); },
                        faulted ? short_count : count);
}

VX_API uint32_t vxFileWrite(VxFile file, const void *buffer, uint32_t count) {
    uint32_t short_count = 0;
    bool faulted = faulted_count(count, &short_count);
    if (faulted && count == 0) return short_count;
    int fd = -1;
    if (!as_descriptor(file, &fd) || (buffer == nullptr && count > 0)) return kTransferFailed;
    const auto *bytes = static_cast<const char *>(buffer);
    return transfer_all([&](uint32_t at, size_t chunk) { return ::write(fd, bytes + at, chunk); },
                        faulted ? short_count : count);
}

VX_API int64_t vxFileSeek(VxFile file, int64_t offset, int32_t origin) {
    if (vxcore::fault_hit(kVxFaultFile)) return -1;
    int fd = -1;
    if (!as_descriptor(file, &fd)) return -1;
    int whence = 0;
    switch (origin) {
        case kVxSeekStart: whence = SEEK_SET; break;
        case kVxSeekCurrent: whence = SEEK_CUR; break;
        case kVxSeekEnd: whence = SEEK_END; break;
        default: return -1;
    }
    off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

VX_API int32_t vxFileTruncate(VxFile file, int64_t length) {
    if (vxcore::fault_hit(kVxFaultFile)) return -1;
    int fd = -1;
    if (!as_descriptor(file, &fd) || length < 0) return -1;
    int result = -1;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(length));
    } while (result < 0 && errno == EINTR);
    return result == 0 ? 1 : -1;
}

}  // extern "C"
