// PNG files read and written with libpng.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <vector>

#include "program/formats/image_io.h"

namespace abic_tool {
namespace {

// What survives a jump out of libpng: kept outside the frame that setjmp marks.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;           // libpng's last error
    std::vector<png_byte> pixels;  // decoded rows (one, or all for an interlaced image)
    std::vector<png_bytep> rows;
    LossySteps lossy;
    bool size_refused = false;
    std::string why;
    Resolution dpi;  // from pHYs in metres, to a tenth of a dot per inch
};

void on_error(png_structp png, png_const_charp message) {
    static_cast<PngState *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

uint32_t luminance(const png_byte *p, int channels, bool wide, LossySteps &lossy) {
    auto at = [&](int i) -> uint32_t { return wide ? (uint32_t{p[2 * i]} << 8) | p[2 * i + 1] : p[i]; };
    if (channels < 3) return at(0);
    if (at(0) != at(1) || at(1) != at(2)) lossy.colour_to_gray = true;
    return luminance_of(at(0), at(1), at(2));
}

// Bilevel is a matter of colours, not of how many there are: a palette is
// bilevel only when each of its entries is pure black or pure white.
bool palette_is_black_and_white(png_structp png, png_infop info) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != PNG_INFO_PLTE) return false;
    for (int i = 0; i < entries; ++i) {
        const png_color &c = palette[i];
        const bool black = c.red == 0 && c.green == 0 && c.blue == 0;
        const bool white = c.red == 255 && c.green == 255 && c.blue == 255;
        if (!black && !white) return false;
    }
    return true;
}

bool read_body(std::FILE *file, uint64_t max_pixels, Raster &image, PngState *state) {
    if (setjmp(png_jmpbuf(state->png)) != 0) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    png_init_io(png, file);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // --max-pixels is the limit that applies
    png_read_info(png, info);
    png_uint_32 x_per_metre = 0, y_per_metre = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x_per_metre, &y_per_metre, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        x_per_metre > 0 && y_per_metre > 0)
        state->dpi = {std::round(x_per_metre * 0.254) / 10, std::round(y_per_metre * 0.254) / 10};
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colour_type = png_get_color_type(png, info);
    const int32_t depth = png_get_bit_depth(png, info) == 1 &&
                                  (colour_type == PNG_COLOR_TYPE_GRAY ||
                                   (colour_type == PNG_COLOR_TYPE_PALETTE && palette_is_black_and_white(png, info)))
                              ? 1
                              : 4;
    if (!size_is_codable(width, height, depth, max_pixels, state->why) ||
        !raster_allocate(image, static_cast<int32_t>(width), static_cast<int32_t>(height), depth, state->why)) {
        state->size_refused = true;
        return false;
    }
    state->lossy.alpha_dropped =
        (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, low bit depths to 8, transparency to alpha
    png_set_strip_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const bool wide = png_get_bit_depth(png, info) == 16;
    const uint32_t maxval = wide ? 65535 : 255;
    const size_t row_bytes = png_get_rowbytes(png, info);
    const size_t kept_rows = passes > 1 ? height : 1;
    state->pixels.assign(row_bytes * kept_rows, 0);
    state->rows.resize(kept_rows);
    for (size_t i = 0; i < kept_rows; ++i) state->rows[i] = state->pixels.data() + i * row_bytes;
    if (passes > 1) png_read_image(png, state->rows.data());
    const size_t step = static_cast<size_t>(channels) * (wide ? 2 : 1);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_bytep row = passes > 1 ? state->rows[y] : state->rows[0];
        if (passes == 1) png_read_row(png, row, nullptr);
        uint8_t *out = raster_row(image, static_cast<int32_t>(y));
        for (png_uint_32 x = 0; x < width; ++x) {
            put_luminance(out, static_cast<int32_t>(x), depth, luminance(row + x * step, channels, wide, state->lossy),
                          maxval, state->lossy);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

bool write_body(std::FILE *file, const Raster &image, const Resolution &dpi, PngState *state) {
    if (setjmp(png_jmpbuf(state->png)) != 0) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    png_init_io(png, file);
    // zlib level 1: on bilevel pages (the CCITT charts, office pages at 300 dpi) it writes a PNG in about a
    // third of level 6's time (2.3 ms a chart against 7.7) for files about a fifth larger (70.5 KB against
    // 58.3); level 6 took most of a page's time.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.depth,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi.x > 0 && dpi.y > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(dpi.x / 0.0254)),
                     static_cast<png_uint_32>(std::lround(dpi.y / 0.0254)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_byte *row = state->pixels.data();
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *in = raster_row(image, y);
        // A bilevel PNG sample is gray: 0 black, 1 white, the opposite of ours.
        for (uint32_t i = 0; i < image.bytes_per_line; ++i)
            row[i] = image.depth == 1 ? static_cast<png_byte>(~in[i]) : in[i];
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool png_read(std::FILE *file, uint64_t max_pixels, Raster &image, LossySteps &lossy, std::string &why,
              Resolution *dpi) {
    PngState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    bool ok = false;
    if (state.info != nullptr) {
        try {
            ok = read_body(file, max_pixels, image, &state);
        } catch (const std::bad_alloc &) {
            state.message = "out of memory";
        }
    } else {
        state.message = "out of memory";
    }
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    lossy = state.lossy;
    if (ok && dpi != nullptr) *dpi = state.dpi;
    if (!ok) {
        why = state.size_refused ? state.why : "is not a valid PNG file: " + state.message;
        image.bits.clear();
    }
    return ok;
}

bool png_write(std::FILE *file, const Raster &image, const Resolution &dpi, std::string &why) {
    PngState state;
    state.pixels.assign(image.bytes_per_line, 0);
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    const bool ok = state.info != nullptr && write_body(file, image, dpi, &state);
    png_destroy_write_struct(&state.png, &state.info);
    if (!ok) why = "cannot write the PNG: " + (state.message.empty() ? std::string("out of memory") : state.message);
    return ok;
}

}  // namespace abic_tool
