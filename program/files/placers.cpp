// Finished files flushed to disk and put in place, and a batch's placer threads that do it while its rows convert on.
#include "program/files/placers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "program/files/system_calls.h"

namespace abic_tool {
namespace {

// Flushes a folder's entries to disk; false with the reason in `why`.
bool sync_folder(const std::string &dir, std::string &why) {
    const int fd = ::open(folder_or_dot(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = errno_text("cannot open the folder to flush it to disk");
        return false;
    }
    const bool ok = !failure_injected("folder", EIO) && ::fsync(fd) == 0;
    if (!ok) why = errno_text("cannot flush the folder to disk");
    ::close(fd);
    return ok;
}

thread_local size_t t_row = 0;  // the batch row this thread converts

}  // namespace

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

// A new name takes the file in one step, a link; an existing one (or one
// that appeared meanwhile) is replaced by a rename of it under a temporary
// name.
bool place_file(TempFile &temp, const std::string &final, const std::string &dir, bool existed, FolderSyncs *folders,
                std::string &why) {
    if (failure_injected("fsync", EIO) || ::fsync(temp.fd()) != 0) {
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
        if (failure_injected("rename", EIO) || ::rename(temp.name().c_str(), final.c_str()) != 0) {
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

BatchOutputs::BatchOutputs(size_t rows, unsigned placers, size_t waiting, RowDone row_done)
    : pending_(rows), row_done_(std::move(row_done)), waiting_(std::max<size_t>(waiting, 1)) {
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
    row_done_(row, failure);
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

bool BatchOutputs::claim(const std::string &final, std::string &why) {
    std::error_code error;
    std::filesystem::path key = std::filesystem::absolute(final, error);
    if (error) key = final;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto [holder, fresh] = claimed_.try_emplace(key.lexically_normal().string(), t_row);
    if (fresh || holder->second == t_row) return true;
    const size_t row = holder->second;
    lock.unlock();
    why = "is already the output of " + (row_name ? row_name(row) : std::string("another row of this batch"));
    return false;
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

}  // namespace abic_tool
