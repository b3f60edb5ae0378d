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

}  // namespace abic_library
