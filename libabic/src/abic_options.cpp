// The whole-image calls' options: abic_options_init, their reading by struct_size, and the memory taken through them.
#include "libabic/src/abic_options.h"

#include <cstring>
#include <new>

namespace abic_library {

namespace {

// Whether the caller's struct of `size` bytes holds the field at `offset` of `field_size` bytes.
constexpr bool holds(size_t size, size_t offset, size_t field_size) { return offset + field_size <= size; }

}  // namespace

// A field counts as present only when its last byte lies within struct_size, so a struct that ends
// inside a field leaves that field at its default: 8 bytes at offset 8 need a struct_size of at
// least 16. The macro reads the enclosing function's `options`.
#define ABIC_OPTION(field) holds(options->struct_size, offsetof(abic_options, field), sizeof options->field)

int options_read(const abic_options *options, Run *run) {
    *run = Run{};
    if (options == nullptr) return ABIC_OK;
    if (options->struct_size == 0) return ABIC_ERROR_ARGUMENT;
    if (ABIC_OPTION(max_pixels)) run->max_pixels = options->max_pixels;
    if (ABIC_OPTION(whole_image)) run->whole_image = options->whole_image != 0;
    if (ABIC_OPTION(stop)) run->stop = options->stop;
    if (ABIC_OPTION(stop_user)) run->stop_user = options->stop_user;
    if (ABIC_OPTION(alloc)) run->alloc = options->alloc;
    if (ABIC_OPTION(free)) run->release = options->free;
    if (ABIC_OPTION(alloc_user)) run->alloc_user = options->alloc_user;
    // Scratch picks its allocating call and its freeing call separately, so a lone one would pair
    // the caller's memory with the library's operator delete, or the reverse. A struct_size that
    // ends between the two fields is refused here too.
    if ((run->alloc == nullptr) != (run->release == nullptr)) return ABIC_ERROR_ARGUMENT;
    return ABIC_OK;
}

#undef ABIC_OPTION

// The order matters: pixels_check needs the limit that options_read stores and the sizes that
// image_check fills in, and rows_check needs those sizes as well. A null stream passes only with a
// size of 0.
int decode_check(const void *pixels, size_t capacity, size_t stride, const void *stream, size_t size, uint32_t width,
                 uint32_t height, int depth, const abic_options *options, Run *run, Image *image) {
    if (pixels == nullptr || (stream == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    if (const int status = options_read(options, run); status != ABIC_OK) return status;
    if (const int status = image_check(width, height, depth, image); status != ABIC_OK) return status;
    if (const int status = pixels_check(*image, *run); status != ABIC_OK) return status;
    size_t span = 0;
    if (const int status = rows_check(*image, pixels, stride, &span); status != ABIC_OK) return status;
    // The last row needs no full stride: 3 rows of 8 bytes with a stride of 10 span 28 bytes, not
    // 30.
    return span > capacity ? ABIC_ERROR_DST_TOO_SMALL : ABIC_OK;
}

bool Scratch::allocate(size_t size) {
    release();
    if (size == 0) size = 1;  // a block of its own, never null on success
    data_ = static_cast<uint8_t *>(run_->alloc != nullptr ? run_->alloc(run_->alloc_user, size)
                                                          : ::operator new(size, std::nothrow));
    return data_ != nullptr;
}

// The run is held by pointer and read again here, so it must outlive the block and keep the same
// allocator.
void Scratch::release() {
    if (data_ == nullptr) return;
    if (run_->release != nullptr) run_->release(run_->alloc_user, data_);
    else ::operator delete(data_);
    data_ = nullptr;
}

}  // namespace abic_library

extern "C" {

ABIC_API void abic_options_init(abic_options *options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    // Zero would not mean "default" here: options_read takes the value as it is, and pixels_check
    // would then refuse an image of even one pixel.
    options->max_pixels = ABIC_DEFAULT_MAX_PIXELS;
}

ABIC_API void abic_verify_result_init(abic_verify_result *result) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof *result);
    result->struct_size = sizeof *result;
}

}  // extern "C"
