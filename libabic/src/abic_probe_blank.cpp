// The probe's blank pages: whether a stream is exactly an all-white image, and of how many pixels.
#include "libabic/src/abic_probe_blank.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/qcoder.h"
#include "core/qcoder_inline.h"

namespace abic_library::probe {
namespace {

// An all-white image codes every pixel as white under context 0 whatever its width. Its
// decoder, given exactly those decisions, has taken the whole stream and holds C = 0 (the flush
// writes every bit of the encoder's lower bound), so the first pixel decoded black is where it
// ends: the white run is decoded in bulk in one context up to there, then encoded and compared.
bool white_run_encodes(const uint8_t *stream, size_t size, uint64_t pixels) {
    std::vector<uint8_t> out(size);
    abic::ByteSink sink{out.data(), static_cast<int32_t>(size), 0, 0, 1};
    abic::QEncoder coder;
    abic::qcoder_init_encoder(&coder, &sink);
    abic::ContextState context{0, 0};
    uint64_t left = pixels;
    while (left > 0 && sink.full == 0) {
        const uint32_t q = abic::kQe[context.state];
        const uint64_t to_renorm = (coder.a - abic::kMinA) / q + 1;
        const auto take = static_cast<uint32_t>(std::min(left, to_renorm));
        coder.c = static_cast<int32_t>(static_cast<uint32_t>(coder.c) + take * q);
        coder.a = static_cast<uint16_t>(coder.a - take * q);
        left -= take;
        if (coder.a < abic::kMinA) {
            do {
                abic::renorm_shift_inline(&coder);
            } while (coder.a < abic::kMinA);
            abic::adapt_context(&context, true);
        }
    }
    abic::qcoder_flush(&coder);
    return sink.full == 0 && static_cast<size_t>(sink.length) == size && std::memcmp(out.data(), stream, size) == 0;
}

}  // namespace

uint64_t blank_pixels(const uint8_t *stream, size_t size, uint64_t max_pixels) {
    if (size < 2 || size > static_cast<size_t>(INT32_MAX)) return 0;
    const auto length = static_cast<int32_t>(size);
    abic::ByteSource source = abic::byte_source(stream, length, true);
    abic::QDecoder decoder;
    abic::qcoder_init_decoder(&decoder, &source);
    abic::ContextState context{0, 0};
    uint64_t white = 0;
    while (source.invented == 0 && white <= max_pixels) {
        const uint32_t q = abic::kQe[context.state];
        if (decoder.c < q) break;  // the next pixel is black
        // MPS decisions before C falls below Qe, and before the next renormalisation.
        const uint32_t before_black = decoder.c / q;
        const uint32_t to_renorm = (decoder.a - abic::kMinA) / q + 1;
        if (before_black < to_renorm) {
            white += before_black;
            break;
        }
        white += to_renorm;
        decoder.c -= to_renorm * q;
        decoder.a = static_cast<uint16_t>(decoder.a - to_renorm * q);
        do {
            abic::decoder_shift(&decoder);
        } while (decoder.a < abic::kMinA);
        abic::adapt_context(&context, true);
    }
    if (source.invented != 0 || source.position != length || white == 0 || white > max_pixels) return 0;
    return white_run_encodes(stream, size, white) ? white : 0;
}

}  // namespace abic_library::probe
