// The Q-coder's byte layer, encoder and decoder (see core/qcoder.h for the stream layout).
#include "core/qcoder.h"

#include <atomic>
#include <climits>
#include <cstdio>

#include "core/qcoder_inline.h"

namespace abic {

namespace {

constexpr const char *kBufferFullMessage = "Buffer full!";
constexpr const char *kExhaustedMessage = "bytestring_get: buffer exhausted, assuming 0";

// Set once the exhaustion warning has been printed; never cleared.
std::atomic<int> g_exhaustion_warned{0};

// Prints the exhaustion warning unless some decoder of this process already has.
void qcoder_warn_exhausted() {
    if (g_exhaustion_warned.load(std::memory_order_relaxed) != 0) return;
    if (g_exhaustion_warned.exchange(1) == 0) {
        std::fprintf(stdout, "%s\n", kExhaustedMessage);  // one call: a line of its own
        std::fflush(stdout);
    }
}

}  // namespace

void bytestring_overflow(ByteSink *sink) {
    if (sink->full != 0) return;  // the encoding has failed; nothing more is written
    sink->full = 1;
    if (sink->quiet == 0) std::fprintf(stderr, "%s\n", kBufferFullMessage);  // one call: threads' lines stay whole
}

uint8_t bytestring_get(ByteSource *source) {
    if (source->position < source->length) {
        return source->data[source->position++];
    }
    if (source->invented < INT32_MAX) source->invented += 1;
    if (source->quiet == 0) qcoder_warn_exhausted();
    return 0;
}

void qcoder_init_encoder(QEncoder *coder, ByteSink *sink) {
    coder->c = 0;
    coder->a = kMinA;
    coder->ct = 0;  // the first byte is due at the 20th shift
    coder->sink = sink;
}

void qcoder_encode(QEncoder *coder, ContextState *context, int decision) { encode_inline(coder, context, decision); }

void qcoder_flush(QEncoder *coder) {
    for (int i = 0; i < 23; ++i) renorm_shift_inline(coder);
    // CT is now between 12 and 19; the final byte is always written.
    const uint32_t c = static_cast<uint32_t>(coder->c);
    bytestring_put(coder->sink, static_cast<uint8_t>((c >> (coder->ct + 4)) & 0xFFu));
}

void qcoder_init_decoder(QDecoder *coder, ByteSource *source) {
    coder->c = 0;
    coder->a = 1;
    coder->byte = 0;
    coder->bits_left = 0;
    coder->after_ff = 0;
    coder->source = source;
    for (int i = 0; i < 12; ++i) decoder_shift(coder);  // A becomes 0x1000
}

int qcoder_decode(QDecoder *coder, ContextState *context) { return decode_inline(coder, context); }

}  // namespace abic
