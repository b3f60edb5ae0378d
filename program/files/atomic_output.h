// Output written atomically: an unnamed temporary file, flushed to disk, then linked or renamed over the target.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "program/files/checksums.h"
#include "program/files/placers.h"
#include "program/files/temp_file.h"

namespace abic_tool {

// True when `a` and `b` name one existing file (same device and inode),
// through links or `..` as well.
[[nodiscard]] bool same_file(const std::string &a, const std::string &b);

// An output name that is a folder: an existing one, or a name that ends in '/'.
[[nodiscard]] bool is_folder_name(const std::string &target);
// An existing output that is neither a regular file nor a folder (a device,
// a fifo; through links as well): it is written into, not replaced, and its
// name need not say a format.
[[nodiscard]] bool is_written_into(const std::string &target);

// An output file, or standard output when the target is "-". Data goes to a
// temporary file (beside the target, or in the scratch folder for standard
// output or a target that is no regular file); commit() makes it the target
// in one step, or copies it into the stream. A symlinked target is replaced
// at the file the link points at; an existing file keeps its mode and, where
// the process may, its owner and group. A guard that is never committed
// leaves nothing behind. The file is flushed to disk before it takes the
// name; the folder after, at once. With `batch` given, commit() hands a
// file (not a stream) over to the batch, which places it later and flushes
// the folder with its others.
class AtomicOutput {
  public:
    [[nodiscard]] bool open(const std::string &target, std::string &why, BatchOutputs *batch = nullptr);
    [[nodiscard]] bool commit(std::string &why);
    // Once the file is committed, its SHA-256 is added to `list`, read back
    // from the file itself (a stream or a device is not listed). Set before commit().
    void checksums_into(ChecksumList *list) { checksums_ = list; }

    [[nodiscard]] const std::string &temp_path() const { return temp_->path(); }
    [[nodiscard]] int fd() const { return temp_->fd(); }
    [[nodiscard]] const std::string &target() const { return target_; }

  private:
    [[nodiscard]] bool copy_into(int fd, std::string &why);
    std::unique_ptr<TempFile> temp_ = std::make_unique<TempFile>();
    std::string target_;  // as given
    std::string final_;   // the file that is replaced: the target, its links followed
    std::string dir_;
    bool to_stdout_ = false;
    ChecksumList *checksums_ = nullptr;
    BatchOutputs *batch_ = nullptr;  // null: no batch, the folder is flushed by commit()
    bool stream_ = false;            // the target exists and is no regular file: written into, not replaced
    bool existed_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
};

}  // namespace abic_tool
