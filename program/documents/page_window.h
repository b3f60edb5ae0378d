// The pages of a document loaded and coded on worker threads, a window of them ahead of the writer, taken in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "program/documents/document.h"
#include "program/formats/g4_strip.h"

namespace abic_tool {

// A page made ready for a document's writer: loaded (decoded and proved)
// and coded as the document stores it, or why it cannot be had.
struct ReadyPage {
    bool ok = false;
    std::string why;  // the page named, when it failed
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    Resolution dpi;             // a TIFF's page: as the page's shape gives it
    CodedPage coded;            // a TIFF's page: its strips
    std::string stream;         // a PDF's page: the bytes of its image stream (Group 4 code, or Flate of 4-bit rows)
    bool only_checked = false;  // the document was already lost: the page was loaded, not coded
};

// Makes the pages of `pages` ready for a document of `format` on `threads`
// threads: page I is loaded while the writer takes pages before it, and at
// most 4 x `threads` pages are loaded or waiting at once, so that memory
// stays that of a few pages whatever the document's length. With one
// thread nothing runs ahead: each page is made when it is taken. The
// producer's load and shape must allow calls from several threads at once
// (for different pages).
class PageWindow {
  public:
    PageWindow(PageProducer &pages, ImageFormat format, unsigned threads);
    PageWindow(const PageWindow &) = delete;
    PageWindow &operator=(const PageWindow &) = delete;
    ~PageWindow();

    // Page `in_document` of the document being written, waiting for it. Pages are
    // best taken in order; one taken out of order is made then, and the
    // window goes on after it.
    [[nodiscard]] ReadyPage take(size_t in_document);
    // The document being written is lost (a page failed): its later pages
    // are still loaded, so that each failure is known, but no longer coded.
    // The pages of the documents after it are coded as before.
    void lose() { lost_until_ = end_; }
    // Several documents from one producer, one after another: the next one
    // written holds its pages `first` to `first + count - 1`, which take()
    // then counts from 0. The window runs on across the documents, so that
    // the threads stay busy however few pages each one has; pages before
    // `first` that were not taken (a document whose writing stopped) are
    // dropped. Called by the writer, between documents, with `first` after
    // the pages taken so far.
    void document(size_t first, size_t count);

  private:
    struct Slot {
        bool done = false;
        ReadyPage page;
    };
    void work();
    void make(size_t index, ReadyPage &page);

    PageProducer &pages_;
    ImageFormat format_;
    size_t window_;                      // pages loaded or waiting at most
    size_t base_ = 0;                    // the first page of the document being written
    size_t end_ = SIZE_MAX;              // and the page after its last
    std::atomic<size_t> lost_until_{0};  // pages before this one are only checked

    std::mutex mutex_;
    std::condition_variable room_;   // a worker may take the next page
    std::condition_variable ready_;  // a page is done
    std::map<size_t, Slot> slots_;   // pages being made or waiting to be taken
    size_t next_ = 0;                // the next page a worker takes
    size_t floor_ = 0;               // the page the writer takes now, or took last
    size_t drop_below_ = 0;          // pages before this one are no longer wanted
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace abic_tool
