// Pages made ready for a document on worker threads: each loaded and coded by one worker, handed to the writer in
// order, with a bounded number of them ahead of it.
#include "program/documents/page_window.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <utility>

namespace abic_tool {
namespace {

// The rows of a 16-level page, each its (width + 1) / 2 bytes of 4-bit samples, under zlib's Flate
// at its default level, as a PDF's FlateDecode image holds them; false with `why`.
bool flate_rows(const Raster &image, std::string &out, std::string &why) {
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
        why = "cannot compress the page: zlib cannot start";
        return false;
    }
    const size_t row_bytes = (static_cast<size_t>(image.width) + 1) / 2;
    bool ok = true;
    try {
        out.resize(deflateBound(&zs, static_cast<uLong>(row_bytes * static_cast<size_t>(image.height))));
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        for (int32_t y = 0; ok && y < image.height; ++y) {
            const bool last = y + 1 == image.height;
            zs.next_in = const_cast<Bytef *>(raster_row(image, y));  // zlib only reads its input
            zs.avail_in = static_cast<uInt>(row_bytes);
            ok = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH) == (last ? Z_STREAM_END : Z_OK);
        }
        out.resize(zs.total_out);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    deflateEnd(&zs);
    if (!ok) why = "cannot compress the page: out of memory";
    return ok;
}

}  // namespace

// Pages loaded or waiting at once, a thread's worth each: a page that takes longer than most (the
// denser charts take three times as long) holds the writer, and the other threads go on ahead of
// it meanwhile. Twice as many as threads kept 15 threads waiting for one slow page now and then,
// about 7% of their time; a waiting page holds only its code (about 20 to 60 kB for a chart).
constexpr size_t kPagesPerThread = 4;

PageWindow::PageWindow(PageProducer &pages, ImageFormat format, unsigned threads)
    : pages_(pages), format_(format), window_(threads > 1 ? kPagesPerThread * static_cast<size_t>(threads) : 0) {
    if (threads <= 1) return;
    workers_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

PageWindow::~PageWindow() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

void PageWindow::make(size_t index, ReadyPage &page) {
    try {
        Raster image;
        if (!pages_.load(index, image, page.why)) return;
        page.width = image.width;
        page.height = image.height;
        page.depth = image.depth;
        page.ok = true;
        if (index < lost_until_) {
            page.only_checked = true;
            return;
        }
        std::string why;
        bool coded = false;
        if (format_ == ImageFormat::Pdf && image.depth != 1) {
            coded = flate_rows(image, page.stream, why);
        } else {
            coded = tiff_code_page(image, true, page.coded, why);
            if (format_ != ImageFormat::Pdf) {
                page.dpi = pages_.shape(index).dpi;
            } else if (coded) {
                page.stream = std::move(page.coded.strips.front());  // the one strip of a bilevel page
                page.coded = CodedPage{};
            }
        }
        if (!coded) {
            page.ok = false;
            page.why = pages_.where(index) + ": " + why;
        }
    } catch (const std::exception &e) {
        page = ReadyPage{};
        page.why = pages_.where(index) + ": " + e.what();
    }
}

void PageWindow::work() {
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] { return stop_ || next_ >= pages_.count() || next_ < floor_ + window_; });
            if (stop_ || next_ >= pages_.count()) return;
            index = next_++;
            slots_.try_emplace(index);
        }
        ReadyPage page;
        make(index, page);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (index < drop_below_) {
                slots_.erase(index);
                continue;
            }
            Slot &slot = slots_[index];
            slot.page = std::move(page);
            slot.done = true;
        }
        ready_.notify_all();
    }
}

void PageWindow::document(size_t first, size_t count) {
    base_ = first;
    end_ = first + count;
    const std::lock_guard<std::mutex> lock(mutex_);
    drop_below_ = first;
    for (auto it = slots_.begin(); it != slots_.end() && it->first < first;)
        it = it->second.done ? slots_.erase(it) : std::next(it);
    if (first > floor_) {
        floor_ = first;
        room_.notify_all();
    }
}

ReadyPage PageWindow::take(size_t in_document) {
    const size_t index = base_ + in_document;
    std::unique_lock<std::mutex> lock(mutex_);
    // Pages from this one on count in the window; those before it are done with.
    if (index > floor_) {
        floor_ = index;
        room_.notify_all();
    }
    const auto found = slots_.find(index);
    if (found == slots_.end()) {
        // Not begun (one thread, or a page asked for out of order): made here.
        next_ = std::max(next_, index + 1);
        lock.unlock();
        ReadyPage page;
        make(index, page);
        return page;
    }
    ready_.wait(lock, [&] { return found->second.done; });
    ReadyPage page = std::move(found->second.page);
    slots_.erase(found);
    return page;
}

}  // namespace abic_tool
