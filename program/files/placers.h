// Finished files put in place: flushed to disk and given their names, by a batch's pool of placer threads or at once.
#pragma once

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

#include "program/files/temp_file.h"

namespace abic_tool {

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
    BatchOutputs(size_t rows, unsigned placers, size_t waiting, RowDone row_done);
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
    // Claims the file `final` (a target, its links followed) for the row this
    // thread converts, as it is about to be handed over. False, with `why`,
    // when another row of the batch has claimed it: two rows never write one
    // file, whatever made their names collide.
    [[nodiscard]] bool claim(const std::string &final, std::string &why);

    FolderSyncs folders;
    // How messages call a row ("line 7"), set by the batch; unset: "another row of this batch".
    std::function<std::string(size_t row)> row_name;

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
    // The files claimed so far (absolute, normalised), and the row of each (under mutex_).
    std::unordered_map<std::string, size_t> claimed_;
    RowDone row_done_;
    size_t waiting_;
    std::mutex mutex_;
    std::condition_variable queued_;  // a file was queued, or finish() was called
    std::condition_variable room_;    // a queued file was taken
    std::deque<Placement> queue_;
    bool finishing_ = false;
    std::vector<std::thread> placers_;
};

// Flushes a finished file to disk and gives it its name `final`, in `dir`
// (`existed`: a file was there when the output was opened). The folder is
// then flushed at once, or with the batch's others when `folders` is given.
[[nodiscard]] bool place_file(TempFile &temp, const std::string &final, const std::string &dir, bool existed,
                              FolderSyncs *folders, std::string &why);

}  // namespace abic_tool
