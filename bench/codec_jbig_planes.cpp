// JBIG-KIT's multi-plane coder in the benchmark: 16-level images as four Gray-coded planes.
#include <cstring>

#include "bench/codec.h"

extern "C" {
#include <jbig.h>
}

namespace bench {
namespace {

constexpr int kPlanes = 4;
// One resolution layer (a sequential coder, like ours), typical prediction
// on, 128-line stripes, and pbmtojbg's adaptive template window.
constexpr int kOrder = JBG_ILEAVE | JBG_SMID;
constexpr int kOptions = JBG_TPBON;
constexpr unsigned long kStripeLines = 128;
constexpr int kMaxAtMove = 8;

// Called by jbg_enc_out for each finished piece of the stream; the pieces are appended in the
// order they come.
void append_bytes(unsigned char *start, size_t len, void *file) {
    auto *stream = static_cast<std::vector<uint8_t> *>(file);
    stream->insert(stream->end(), start, start + len);
}

// The merge passes pieces without a position, so decoded_length serves as the write cursor and
// must be 0 when a merge starts. Surplus is cut off: with 8 of 10 bytes filled, a piece of 4
// stores 2, and later pieces store nothing.
void store_bytes(unsigned char *start, size_t len, void *file) {
    auto *work = static_cast<CodecWork *>(file);
    if (work->decoded_length + len > work->decoded.size()) len = work->decoded.size() - work->decoded_length;
    std::memcpy(work->decoded.data() + work->decoded_length, start, len);
    work->decoded_length += len;
}

// Bytes of one plane at one bit per pixel. The cast comes before the multiplication so that the
// product is formed in size_t.
size_t plane_size(const Image &image) { return static_cast<size_t>(packed_stride(image.width)) * image.height; }

bool planes_accepts(const Image &image) { return !image.bilevel; }

void planes_prepare(const Image &image, CodecWork *work) {
    work->input = image.rows;  // one byte per pixel, as jbg_split_planes takes it
    // The four planes lie back to back here and serve the encoder only; the decoder allocates its
    // own.
    work->scratch.assign(kPlanes * plane_size(image), 0);
    work->decoded.assign(image.rows.size(), 0);
    work->stream.reserve(work->scratch.size() + 1024);
}

Outcome planes_encode(const Image &image, CodecWork *work) {
    work->stream.clear();
    unsigned char *planes[kPlanes];
    // With planes of 1000 bytes they start at 0, 1000, 2000 and 3000.
    for (int k = 0; k < kPlanes; ++k) planes[k] = work->scratch.data() + k * plane_size(image);
    const auto w = static_cast<unsigned long>(image.width);
    const auto h = static_cast<unsigned long>(image.height);
    // The planes present and the planes to code are both four, so no bit is dropped. The final 1
    // selects Gray coding and must agree with the 1 passed to jbg_dec_merge_planes.
    jbg_split_planes(w, h, kPlanes, kPlanes, work->input.data(), planes, 1);
    jbg_enc_state state;
    jbg_enc_init(&state, w, h, kPlanes, planes, append_bytes, &work->stream);
    // Zero differential layers leave the full-size image as the sole layer. This and the options
    // take effect in jbg_enc_out, so both calls precede it.
    jbg_enc_layers(&state, 0);
    jbg_enc_options(&state, kOrder, kOptions, kStripeLines, kMaxAtMove, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    work->stream_data = work->stream.data();
    work->stream_size = work->stream.size();
    work->payload_bytes = work->stream_size;
    return Outcome::Ok;
}

bool planes_decode(const Image &image, CodecWork *work) {
    work->decoded_length = 0;
    jbg_dec_state state;
    jbg_dec_init(&state);
    size_t used = 0;
    const int result = jbg_dec_in(&state, const_cast<unsigned char *>(work->stream_data), work->stream_size, &used);
    // The getters are asked only after JBG_EOK, and a different shape is refused before merging,
    // because store_bytes sees bytes and no dimensions.
    const bool ok = result == JBG_EOK && jbg_dec_getplanes(&state) == kPlanes &&
                    jbg_dec_getwidth(&state) == static_cast<unsigned long>(image.width) &&
                    jbg_dec_getheight(&state) == static_cast<unsigned long>(image.height);
    if (ok) jbg_dec_merge_planes(&state, 1, store_bytes, work);
    else work->error = std::string("jbg_dec_in: ") + jbg_strerror(result);
    // Runs on success and failure alike, and after the merge, which reads the planes held in the
    // state.
    jbg_dec_free(&state);
    return ok;
}

bool planes_matches(const Image &image, const CodecWork *work) {
    // A short merge leaves older bytes in the tail of the buffer, so equal contents alone would
    // not prove a full decode.
    return work->decoded_length == image.rows.size() && work->decoded == image.rows;
}

void planes_release(CodecWork *) {}

}  // namespace

const Codec kJbigPlanesCodec = {"JBIG",        planes_accepts, planes_prepare, planes_encode,
                                planes_decode, planes_matches, planes_release};

}  // namespace bench
