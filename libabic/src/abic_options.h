// A whole-image call's options, read as far as the caller's struct_size reaches, and the memory it takes through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abic.h"
#include "libabic/src/abic_image.h"

namespace abic_library {

// What a call was asked for: abic_options with every field the caller's struct lacks at its default.
struct Run {
    uint64_t max_pixels = ABIC_DEFAULT_MAX_PIXELS;
    bool whole_image = false;
    int (*stop)(void *user) = nullptr;
    void *stop_user = nullptr;
    void *(*alloc)(void *user, size_t size) = nullptr;
    void (*release)(void *user, void *block) = nullptr;
    void *alloc_user = nullptr;
    uint64_t pixels_since_stop = 0;  // plane pixels coded since `stop` was last asked

    // Whether the call is to stop, after `pixels` more plane pixels: asks `stop` once every
    // kStopPixels of them, so that a caller who asks to stop waits a few milliseconds at most.
    [[nodiscard]] bool stop_after(uint64_t pixels) {
        if (stop == nullptr) return false;
        pixels_since_stop += pixels;
        if (pixels_since_stop < kStopPixels) return false;
        pixels_since_stop = 0;
        return stop(stop_user) != 0;
    }
    static constexpr uint64_t kStopPixels = uint64_t{1} << 20;
};

// Reads `options` (null: the defaults) into *run: ABIC_ERROR_ARGUMENT for a struct_size of 0, or an
// allocator with only one of its two calls.
[[nodiscard]] int options_read(const abic_options *options, Run *run);

// ABIC_ERROR_TOO_LARGE for an image of more pixels than the call's limit.
[[nodiscard]] inline int pixels_check(const Image &image, const Run &run) {
    return static_cast<uint64_t>(image.width) * image.height > run.max_pixels ? ABIC_ERROR_TOO_LARGE : ABIC_OK;
}

// A block of bytes from the call's allocator (or the library's), freed on every path.
class Scratch {
  public:
    explicit Scratch(const Run &run) : run_(&run) {}
    ~Scratch() { release(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    // Takes `size` bytes (the old block freed first); false when memory runs out.
    [[nodiscard]] bool allocate(size_t size);
    [[nodiscard]] uint8_t *data() const { return data_; }

  private:
    void release();
    const Run *run_;
    uint8_t *data_ = nullptr;
};

// What every decode into the caller's rows checks before it touches memory: its pointers, its
// options (into *run), the image (into *image), the pixel limit, and that the rows' span fits
// `capacity` (ABIC_ERROR_DST_TOO_SMALL).
[[nodiscard]] int decode_check(const void *pixels, size_t capacity, size_t stride, const void *stream, size_t size,
                               uint32_t width, uint32_t height, int depth, const abic_options *options, Run *run,
                               Image *image);

// Runs `decode(lines, line_stride)`, which decodes the image's plane lines and returns a status,
// into the caller's rows: a bilevel image's lines are its rows; a 16-level image's four planes
// are decoded into a block of the run's memory and then packed into the rows.
template <typename Decode>
[[nodiscard]] int decode_into_rows(const Image &image, uint8_t *rows, size_t stride, const Run &run, Decode &&decode) {
    if (image.depth == 1) return decode(rows, stride);
    Scratch planes(run);
    if (!planes.allocate(image.planes_size)) return ABIC_ERROR_NO_MEMORY;
    if (const int status = decode(planes.data(), static_cast<size_t>(image.line_bytes)); status != ABIC_OK)
        return status;
    return pixels_from_planes(image, planes.data(), rows, stride, run) ? ABIC_OK : ABIC_ERROR_NO_MEMORY;
}

}  // namespace abic_library
