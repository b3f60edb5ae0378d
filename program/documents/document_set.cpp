// A set of documents written from one producer's pages: one window of threads across them all, one writer, the
// finished files flushed and named by placer threads.
#include "program/documents/document_set.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "program/documents/page_window.h"
#include "program/files/placers.h"
#include "program/files/stale_files.h"

namespace abic_tool {
namespace {

namespace fs = std::filesystem;

// One document's pages, counted from 0, of the producer of them all.
class PageRange : public PageProducer {
  public:
    // Holds a reference, so the producer must outlive the range. With `first` 10, index 2 here is
    // page 12 there, and names and places in messages are those of the whole list. PageWindow
    // loads from the whole producer and adds its own base, so document() must be given the same
    // `first`.
    PageRange(PageProducer &all, const DocumentPart &part) : all_(all), first_(part.first), count_(part.count) {}
    [[nodiscard]] size_t count() const override { return count_; }
    [[nodiscard]] PageShape shape(size_t index) const override { return all_.shape(first_ + index); }
    [[nodiscard]] std::string name(size_t index) const override { return all_.name(first_ + index); }
    [[nodiscard]] std::string where(size_t index) const override { return all_.where(first_ + index); }
    [[nodiscard]] bool load(size_t index, Raster &image, std::string &why) override {
        return all_.load(first_ + index, image, why);
    }

  private:
    PageProducer &all_;
    size_t first_;
    size_t count_;
};

// The folders the documents go to, each made (and cleared of the temporary
// files a killed run left) when its first document is written; why one
// cannot be, kept for its others.
class Folders {
  public:
    explicit Folders(Verbosity verbosity) : verbosity_(verbosity) {}
    [[nodiscard]] bool make(const std::string &path, std::string &why) {
        const std::string dir = fs::path(path).parent_path().string();
        // The same folder as last time gets the same answer without touching the disk. An empty
        // last_why_ means success; otherwise the comma expression copies the reason into `why` and
        // yields false.
        if (dir == last_) return last_why_.empty() || (why = last_why_, false);
        last_ = dir;
        last_why_.clear();
        // Already made for an earlier document, with other folders in between.
        if (!made_.insert(dir).second) return true;
        std::error_code error;
        if (!dir.empty()) fs::create_directories(dir, error);
        if (error) {
            last_why_ = "cannot make the folder " + dir + ": " + error.message();
            // Forgotten again, so a later document that comes back to this folder after another
            // one makes a new attempt. Documents that follow directly get last_why_.
            made_.erase(dir);
            why = last_why_;
            return false;
        }
        if (const size_t stale = remove_stale_temp_files(dir.empty() ? "." : dir);
            stale > 0 && verbosity_ != Verbosity::Quiet)
            report((dir.empty() ? "." : dir) + ": removed " + std::to_string(stale) + " temporary file" +
                   (stale == 1 ? "" : "s") + " left by an interrupted run");
        return true;
    }

  private:
    Verbosity verbosity_;
    std::set<std::string> made_;  // one for each folder, however many documents share it
    std::string last_;            // the folder of the document before, most often this one's too
    std::string last_why_;
};

}  // namespace

bool write_documents(const std::vector<DocumentPart> &documents, ImageFormat format, PageProducer &pages,
                     unsigned threads, Verbosity verbosity, std::vector<std::string> &failures,
                     ChecksumList *checksums) {
    bool flushed = true;
    const size_t total = documents.size();
    failures.assign(total, std::string());
    // One list for each document, since placements may finish out of order. They are joined in
    // document order at the end. The vector stays empty when no checksums are wanted, which the
    // tests on sums.empty() rely on.
    std::vector<ChecksumList> sums(checksums != nullptr ? total : 0);
    std::mutex failures_mutex;  // a document's placement may fail on a placer thread
    std::atomic<size_t> done{0}, failed{0};
    // Called by `outputs` with a document's row, possibly on a placer thread, hence the lock
    // around failures and sums.
    auto document_done = [&](size_t row, const std::string &failure) {
        {
            const std::lock_guard<std::mutex> lock(failures_mutex);
            // The first reason stored for a document stays.
            if (!failure.empty() && failures[row].empty()) failures[row] = failure;
            // Looks at the stored reason and not at the argument, so a document the writer has
            // already recorded as failed counts as failed even when `failure` is empty.
            if (!failures[row].empty()) {
                // A checksum may have been added before the document failed, and only documents
                // written may be listed.
                if (!sums.empty()) sums[row].clear();
                ++failed;
            }
        }
        const size_t finished = ++done, bad = failed.load();
        progress_update(finished, finished - bad, bad);
        progress_signal_count(finished - bad, total, "documents written");
    };
    threads = std::max(1u, threads);
    progress_start(total, verbosity != Verbosity::Quiet);
    progress_signal_count(0, total, "documents written");
    {
        // Declared before the window and the folders, so it is destroyed after them. The block
        // ends all three before the sums are joined below without the lock.
        BatchOutputs outputs(total, threads, threads, document_done);
        outputs.row_name = [&documents](size_t row) { return display_name(documents[row].path, false); };
        Folders folders(verbosity);
        // Made once over the whole producer, not over a range, which lets workers go on into the
        // next document's pages.
        PageWindow ready(pages, format, threads);
        for (size_t d = 0; d < total; ++d) {
            const DocumentPart &part = documents[d];
            // Called even if the folder then cannot be made. None of this document's pages is
            // taken in that case, and the next call drops those made ready for it.
            ready.document(part.first, part.count);
            outputs.begin_row(d);
            std::string error, cause;
            if (!folders.make(part.path, cause)) {
                report(display_name(part.path, false) + ": " + cause);
            } else {
                PageRange range(pages, part);
                DocumentWrite write;
                write.verbosity = verbosity;
                // The pointer stays good while the file is being placed, because `sums` is never
                // resized.
                write.checksums = sums.empty() ? nullptr : &sums[d];
                write.batch = &outputs;
                write.cause = &cause;
                // A failure ends this document alone and the loop goes on. Success clears `cause`,
                // so that the test below records failures only.
                if (write_document_from(part.path, format, range, ready, write, error) != kExitOk) report(error);
                else cause.clear();
            }
            if (!cause.empty()) {
                const std::lock_guard<std::mutex> lock(failures_mutex);
                // Stored before end_row, so that document_done finds the reason when it counts
                // this row.
                failures[d] = cause;
            }
            outputs.end_row(d);
        }
        // Has to come before the folders are synced: a file's new name lasts through a crash only
        // if its folder is flushed after the rename.
        outputs.finish();
        for (const std::string &folder : outputs.folders.sync_all()) {
            report(folder + "; the documents written in it may not outlast a crash");
            // Leaves `failures` alone: the documents in that folder still count as written.
            flushed = false;
        }
    }
    progress_stop();
    if (checksums != nullptr)
        for (ChecksumList &list : sums) checksums->insert(checksums->end(), list.begin(), list.end());
    // Can be true although documents failed, so callers must look at `failures` as well.
    return flushed;
}

}  // namespace abic_tool
