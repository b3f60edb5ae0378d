// JBIG-KIT's single-layer T.85 coder in the benchmark, bilevel images only.
#include <cstring>

#include "bench/codec.h"

extern "C" {
#include <jbig85.h>
}

namespace bench {
namespace {

// pbmtojbg85's defaults: typical prediction on, 128-line stripes, the
// adaptive template pixel free to move up to 127 pixels.
constexpr int kOptions = JBG_TPBON;
constexpr unsigned long kStripeLines = 128;
constexpr int kMaxAtMove = 127;

// The coder hands over its output in pieces, and appending them in call order builds the stream.
// The file pointer here is the vector given to jbg85_enc_init, not the whole CodecWork.
void append_bytes(unsigned char *start, size_t len, void *file) {
    auto *stream = static_cast<std::vector<uint8_t> *>(file);
    stream->insert(stream->end(), start, start + len);
}

int store_line(const jbg85_dec_state *, unsigned char *start, size_t len, unsigned long y, void *file) {
    auto *work = static_cast<CodecWork *>(file);
    std::memcpy(work->decoded.data() + y * len, start, len);
    work->decoded_length += len;
    return 0;
}

bool jbig85_accepts(const Image &image) { return image.bilevel; }

void jbig85_prepare(const Image &image, CodecWork *work) {
    const size_t stride = static_cast<size_t>(packed_stride(image.width));
    work->input = image.rows;
    work->decoded.assign(stride * image.height, 0);
    work->scratch.assign(3 * stride, 0);  // the decoder's line buffer: three lines
    work->stream.reserve(work->input.size() + 1024);
}

Outcome jbig85_encode(const Image &image, CodecWork *work) {
    // Clearing keeps the reserved capacity, so a repeated encode replaces the stream instead of
    // adding to it.
    work->stream.clear();
    jbg85_enc_state state;
    jbg85_enc_init(&state, static_cast<unsigned long>(image.width), static_cast<unsigned long>(image.height),
                   append_bytes, &work->stream);
    // Options must be set before the first line goes in, because the header written then carries
    // them.
    jbg85_enc_options(&state, kOptions, kStripeLines, kMaxAtMove);
    const size_t stride = static_cast<size_t>(packed_stride(image.width));
    unsigned char *rows = work->input.data();
    for (int32_t y = 0; y < image.height; ++y) {
        unsigned char *line = rows + y * stride;
        jbg85_enc_lineout(&state, line, y >= 1 ? line - stride : nullptr, y >= 2 ? line - 2 * stride : nullptr);
    }
    // The pointer is taken after the last line, since an append may have moved the vector's
    // storage.
    work->stream_data = work->stream.data();
    work->stream_size = work->stream.size();
    work->payload_bytes = work->stream_size;
    return Outcome::Ok;
}

bool jbig85_decode(const Image &image, CodecWork *work) {
    work->decoded_length = 0;
    jbg85_dec_state state;
    jbg85_dec_init(&state, work->scratch.data(), work->scratch.size(), store_line, work);
    size_t used = 0;
    int result = jbg85_dec_in(&state, const_cast<unsigned char *>(work->stream_data), work->stream_size, &used);
    // JBG_EAGAIN means the input ran out while the decoder would still accept more; jbg85_dec_end
    // tells it that nothing follows.
    if (result == JBG_EAGAIN) result = jbg85_dec_end(&state);
    if (result != JBG_EOK || state.y != static_cast<unsigned long>(image.height)) {
        work->error = std::string("jbg85_dec_in: ") + jbg85_strerror(result);
        return false;
    }
    return true;
}

bool jbig85_matches(const Image &image, const CodecWork *work) {
    // The length is compared too, because the buffer starts out as zeros, and undelivered white
    // lines would otherwise pass as decoded.
    return work->decoded_length == image.rows.size() && work->decoded == image.rows;
}

void jbig85_release(CodecWork *) {}

}  // namespace

const Codec kJbig85Codec = {"JBIG",        jbig85_accepts, jbig85_prepare, jbig85_encode,
                            jbig85_decode, jbig85_matches, jbig85_release};

}  // namespace bench
