// The plane coder's fast paths: stretches of one context coded in bulk, found a word at a time.
//
// Most pixels of a page lie in stretches where the context stays the same and
// the pixel is the more probable symbol: white paper (context 0) and solid
// black (context 127). Between two renormalisations such a stretch only moves
// A and C by a multiple of Qe, so the decisions up to the next renormalisation
// (and, decoding, up to the next less probable symbol) are counted, not
// stepped. A stretch ends where the pixel at n - W + 2 (the line above, two to
// the right) or, encoding, the pixel itself breaks it; 64 pixels are scanned
// at once. Everything else is coded pixel by pixel, exactly as the plain path
// does (Abic_Plain.cpp), and both give the same streams and pixels.
#include "Abic_Codec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Abic_Bits.h"
#include "Abic_Lines.h"
#include "Abic_Plain.h"
#include "Qcoder_Inline.h"

namespace abic {

void abort_with_message(int exit_code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::exit(exit_code);
}

namespace {

constexpr int kWhiteContext = 0;    // every neighbour white
constexpr int kBlackContext = 127;  // every neighbour black
constexpr int kAfterBlack = 0x7B;   // the next context after a black pixel in context 127, less bit 2

// Bit 2 of the context of pixel x: the pixel at raster position n - W + 2,
// which is pixel x + 2 of the line above while x <= W - 3 (white above the
// first line), and then pixels 0, 1, 2 of the current line for x = W - 2,
// W - 1 and W (the next line's pixel 0).
inline int upper_right(const uint8_t *line, const uint8_t *previous, int32_t width, int32_t x) {
    if (x <= width - 3) return previous != nullptr ? pixel_at(previous, x + 2) : 0;
    return pixel_at(line, x - (width - 2));
}

// The first pixel after x, at most last + 1, that ends a stretch of white
// (Black false) or black (Black true): its upper-right pixel or, when `line`
// is given, the pixel itself has the other colour.
template <bool Black>
inline int32_t stretch_end(const uint8_t *line, const uint8_t *previous, int32_t line_bytes, int32_t x,
                           int32_t last) {
    for (int32_t pos = x + 1; pos <= last; pos += 64) {
        uint64_t other = previous != nullptr ? load_pixels(previous, line_bytes, pos + 2) : 0;
        if (line != nullptr) {
            const uint64_t here = load_pixels(line, line_bytes, pos);
            other = Black ? (other & here) : (other | here);
        }
        if (Black) other = ~other;
        if (other != 0) return std::min(pos + __builtin_clzll(other), last + 1);
    }
    return last + 1;
}

// Codes `count` decisions that are all the MPS of one context.
inline void encode_mps_stretch(QEncoder *coder, ContextState *context, int32_t count) {
    while (count > 0) {
        const uint32_t q = kQe[context->state];
        const int32_t to_renorm = static_cast<int32_t>((coder->A - kMinA) / q) + 1;
        const int32_t take = std::min(count, to_renorm);
        const uint32_t span = static_cast<uint32_t>(take) * q;
        coder->C = static_cast<int32_t>(static_cast<uint32_t>(coder->C) + span);
        coder->A = static_cast<uint16_t>(coder->A - span);
        count -= take;
        if (take == to_renorm) {
            do {
                renorm_shift_inline(coder);
            } while (coder->A < kMinA);
            context->state = kNextState[kNextAfterMps + context->state];
        }
    }
}

// Decodes up to `count` decisions of one context for as long as they are its
// MPS; returns how many were.
inline int32_t decode_mps_stretch(QDecoder *coder, ContextState *context, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        const uint32_t q = kQe[context->state];
        const uint32_t before_lps = coder->C / q;  // decisions until C falls below Qe
        if (before_lps == 0) break;
        const uint32_t to_renorm = (coder->A - kMinA) / q + 1u;
        const uint32_t take = std::min({static_cast<uint32_t>(count - done), before_lps, to_renorm});
        coder->C -= take * q;
        coder->A = static_cast<uint16_t>(coder->A - take * q);
        done += static_cast<int32_t>(take);
        if (take == to_renorm) {
            do {
                decoder_shift(coder);
            } while (coder->A < kMinA);
            context->state = kNextState[kNextAfterMps + context->state];
        } else if (take == before_lps) {
            break;  // the next decision is the LPS
        }
    }
    return done;
}

}  // namespace

int abic_encode_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                     const uint8_t *second_previous) {
    LinesAbove above;
    if (take_lines_above(&above, encoder->width, previous, second_previous) != PlaneOk) return PlaneNoMemory;
    const int32_t width = encoder->width;
    if (width <= 0) return PlaneOk;  // no pixel, no start context
    if (width < 3) {
        encode_narrow_line(encoder, line);
        return PlaneOk;
    }

    QEncoder coder = encoder->coder;  // kept in registers for the line
    ContextState *contexts = encoder->contexts;
    const uint8_t *above_line = above.previous;
    const int32_t line_bytes = (width + 7) / 8;
    const int32_t last = width - 3;  // stretches stay where bit 2 comes from the line above
    int context = start_context(above.previous, above.second_previous, width);
    int32_t x = 0;
    while (x < width) {
        if (x <= last) {
            if (context == kWhiteContext && contexts[kWhiteContext].mps == 0 && pixel_at(line, x) == 0) {
                const int32_t end = stretch_end<false>(line, above_line, line_bytes, x, last);
                encode_mps_stretch(&coder, &contexts[kWhiteContext], end - x);
                x = end;
                context = upper_right(line, above_line, width, x) << 2;
                continue;
            }
            if (context == kBlackContext && contexts[kBlackContext].mps == 1 && pixel_at(line, x) == 1) {
                const int32_t end = stretch_end<true>(line, above_line, line_bytes, x, last);
                encode_mps_stretch(&coder, &contexts[kBlackContext], end - x);
                x = end;
                context = kAfterBlack | upper_right(line, above_line, width, x) << 2;
                continue;
            }
        }
        const int pixel = pixel_at(line, x);
        encode_inline(&coder, &contexts[context], pixel);
        ++x;
        context = ((context & 0x3D) << 1) | pixel | upper_right(line, above_line, width, x) << 2;
    }
    encoder->coder = coder;
    return PlaneOk;
}

int abic_encode_lines(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                      uint8_t *out, int32_t *out_size) {
    return encode_all_lines(abic_encode_line, planes, alignment, width, lines, out, out_size);
}

int abic_decode_lines(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                      int32_t width, int32_t lines) {
    if (width < 3) return abic_decode_lines_plain(stream, stream_size, planes, alignment, width, lines);

    const int32_t stride = plane_stride(alignment, width);
    ByteSource source{const_cast<uint8_t *>(stream), stream_size, stream_size, 0, 0};
    QDecoder coder{};
    qcoder_init_decoder(&coder, &source);
    ContextState contexts[kContexts] = {};

    const int32_t line_bytes = (width + 7) / 8;
    const int32_t last = width - 3;
    int context = 0;  // carries over from line to line
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        const uint8_t *above_line = l > 0 ? line - stride : nullptr;
        int32_t x = 0;
        while (x < width) {
            if (x <= last) {
                if (context == kWhiteContext && contexts[kWhiteContext].mps == 0) {
                    const int32_t end = stretch_end<false>(nullptr, above_line, line_bytes, x, last);
                    const int32_t white = decode_mps_stretch(&coder, &contexts[kWhiteContext], end - x);
                    if (white > 0) {
                        x += white;
                        context = upper_right(line, above_line, width, x) << 2;
                        continue;
                    }
                } else if (context == kBlackContext && contexts[kBlackContext].mps == 1) {
                    const int32_t end = stretch_end<true>(nullptr, above_line, line_bytes, x, last);
                    const int32_t black = decode_mps_stretch(&coder, &contexts[kBlackContext], end - x);
                    if (black > 0) {
                        set_pixels(line, x, black);
                        x += black;
                        context = kAfterBlack | upper_right(line, above_line, width, x) << 2;
                        continue;
                    }
                }
            }
            const int bit = decode_inline(&coder, &contexts[context]);
            if (bit != 0) set_pixel(line, x);
            ++x;
            context = ((context & 0x3D) << 1) | bit | upper_right(line, above_line, width, x) << 2;
        }
    }
    return 0;
}

}  // namespace abic
