// Output written atomically (unnamed temporary file, fsync, link and rename) and temporary files removed on any exit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace abic_tool {

// Installs the SIGINT/SIGQUIT/SIGTERM/SIGHUP/SIGPIPE handlers and the exit
// hook that remove live temporary files, and notes the umask. Call once,
// before any thread starts.
void temp_files_install_cleanup();

// A temporary file in a folder: unnamed (O_TMPFILE) where the file system
// allows it, else DIR/.BASE.abic-XXXXXX, locked while it lives and removed
// when the guard goes unless it was moved into place.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() { remove(); }

    // Creates the file; false with the reason in `why`.
    [[nodiscard]] bool create(const std::string &dir, const std::string &base, std::string &why);
    // Gives an unnamed file a temporary name in its folder (a named one
    // keeps its own); false with errno set.
    [[nodiscard]] bool name_it();
    // Links an unnamed file under `name`, which must not exist yet (EEXIST
    // when it does); false with errno set. The file is then no longer
    // this guard's to remove.
    [[nodiscard]] bool link_as(const std::string &name);
    // Removes the file (if it has a name) and closes it.
    void remove();
    // The file is no longer this guard's to remove (it was renamed).
    void forget();

    // A path that opens this very file: its name, or /proc/self/fd/N.
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_; }
    // Its name in its folder, once it has one.
    [[nodiscard]] const std::string &name() const { return named_; }

  private:
    std::string path_;   // what opens it
    std::string named_;  // its name in the folder, once it has one
    std::string dir_, base_;
    int fd_ = -1;
    int slot_ = -1;  // its place in the removal registry
};

// The folder for temporary files that belong nowhere else: $TMPDIR or /tmp.
[[nodiscard]] std::string scratch_dir();

// Copies standard input into a fresh temporary file (the module and the
// image readers want a file they can seek in).
[[nodiscard]] bool spool_stdin(TempFile &file, std::string &why);

// True when `a` and `b` name one existing file (same device and inode),
// through links or `..` as well.
[[nodiscard]] bool same_file(const std::string &a, const std::string &b);

// Removes the temporary files of this program's pattern in `dir` that no
// live process holds (left by a process that was killed); returns how many.
size_t remove_stale_temp_files(const std::string &dir);

// Folders whose new entries are flushed to disk later, each once, rather
// than after every file: a batch flushes the folders it wrote in at its end.
class FolderSyncs {
  public:
    void add(const std::string &dir);
    // Flushes every folder added so far; one line for each that could not be.
    [[nodiscard]] std::vector<std::string> sync_all();

  private:
    std::mutex mutex_;
    std::set<std::string> dirs_;
    std::string last_;  // the folder added last, most often the next one too
};

// What the outputs of a batch share: the folders whose new entries are
// flushed at its end, and the finished files on their way into place. A
// row's thread hands its finished files over and converts the next row,
// while placer threads flush them to disk (the disk's time, not the
// processor's) and give them their names. A row is done once it has
// converted and every file it handed over is in place, or failed.
class BatchOutputs {
  public:
    // Called once for each row, when it is done, on the thread that finished
    // it last; `failure` says why one of its files could not be put in place
    // ("TARGET: why"), or is empty.
    using RowDone = std::function<void(size_t row, const std::string &failure)>;

    // `placers` threads place the files, and at most `waiting` files wait for
    // them at once (each holds an open file).
    BatchOutputs(size_t rows, unsigned placers, size_t waiting, RowDone rowDone);
    BatchOutputs(const BatchOutputs &) = delete;
    BatchOutputs &operator=(const BatchOutputs &) = delete;
    ~BatchOutputs();

    // Before and after a row converts, on the thread converting it.
    void begin_row(size_t row);
    void end_row(size_t row);
    // Takes a finished file of the row this thread converts (waits while
    // `waiting` files are queued).
    void hand_over(std::unique_ptr<TempFile> temp, const std::string &final, const std::string &dir,
                   const std::string &target, bool existed);
    // Waits until every file handed over is placed; the placers then stop.
    void finish();

    FolderSyncs folders;

  private:
    // A finished output on its way into place: flushed to disk, then given
    // its name (a link for a new name, a rename over an existing file).
    struct Placement {
        std::unique_ptr<TempFile> temp;
        std::string final;     // the file that is replaced: the target, its links followed
        std::string dir;       // its folder
        std::string target;    // the target as given, for messages
        bool existed = false;  // a file was there when the output was opened
        size_t row = 0;        // the batch row that wrote it
    };
    void place_loop();
    void release(size_t row);

    // For each row: its converting thread, and each file not yet placed.
    std::vector<std::atomic<int32_t>> pending_;
    // The first file of a row that could not be placed (under mutex_; rare, so not one for each row).
    std::unordered_map<size_t, std::string> failures_;
    RowDone rowDone_;
    size_t waiting_;
    std::mutex mutex_;
    std::condition_variable queued_;  // a file was queued, or finish() was called
    std::condition_variable room_;    // a queued file was taken
    std::deque<Placement> queue_;
    bool finishing_ = false;
    std::vector<std::thread> placers_;
};

// Flushes a folder's entries to disk; false with the reason in `why`.
[[nodiscard]] bool sync_folder(const std::string &dir, std::string &why);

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

    [[nodiscard]] const std::string &temp_path() const { return temp_->path(); }
    [[nodiscard]] int fd() const { return temp_->fd(); }
    [[nodiscard]] bool to_stdout() const { return toStdout_; }
    [[nodiscard]] const std::string &target() const { return target_; }

  private:
    [[nodiscard]] bool copy_into(int fd, std::string &why);
    std::unique_ptr<TempFile> temp_ = std::make_unique<TempFile>();
    std::string target_;  // as given
    std::string final_;   // the file that is replaced: the target, its links followed
    std::string dir_;
    bool toStdout_ = false;
    BatchOutputs *batch_ = nullptr;  // null: no batch, the folder is flushed by commit()
    bool stream_ = false;            // the target exists and is no regular file: written into, not replaced
    bool existed_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
};

}  // namespace abic_tool
