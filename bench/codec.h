// The codecs the benchmark runs side by side, each behind one record of functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus/corpus_image.h"

namespace bench {

// The corpus's images, as the benchmark's code names them.
using corpus::codec_pixels;
using corpus::corpus_read;
using corpus::Image;
using corpus::image_pixels;
using corpus::image_set_title;
using corpus::ImageSet;
using corpus::packed_stride;

// What one codec keeps for one image. prepare() fills it once; encode() and
// decode() are the timed calls and may be repeated; release() frees it.
struct CodecWork {
    std::vector<uint8_t> input;            // the image in the codec's own layout
    std::vector<uint8_t> scratch;          // working memory set up once (line buffers, planes)
    std::vector<uint8_t> stream;           // a peer's stream (a TIFF file for G4)
    std::vector<uint8_t> decoded;          // a peer's decoded image, in its own layout
    size_t decoded_length = 0;             // bytes of decoded written by the last decode
    uint8_t *stream_block = nullptr;       // ABIC: the output block of the last encode
    uint8_t *decoded_block = nullptr;      // ABIC: the output block of the last decode
    const uint8_t *stream_data = nullptr;  // the stream of the last encode, wherever it lives
    size_t stream_size = 0;                // its length in bytes
    size_t payload_bytes = 0;              // compressed bytes to report (G4: the strip, without the TIFF file)
    std::string error;                     // why the last call failed
};

enum class Outcome { Ok, DoesNotFit, Failed };

struct Codec {
    const char *name;                     // column title
    bool (*accepts)(const Image &image);  // bilevel only, 16-level only, or both
    void (*prepare)(const Image &image, CodecWork *work);
    Outcome (*encode)(const Image &image, CodecWork *work);
    bool (*decode)(const Image &image, CodecWork *work);
    // Whether the last decode gave back exactly the image's pixels.
    bool (*matches)(const Image &image, const CodecWork *work);
    void (*release)(CodecWork *work);
};

extern const Codec kAbicCodec;        // ours, V_EncodeABIC / V_DecodeABIC, alignment 4
extern const Codec kJbig85Codec;      // JBIG-KIT's single-layer T.85 coder, bilevel
extern const Codec kJbigPlanesCodec;  // JBIG-KIT's multi-plane coder, four Gray-coded planes
extern const Codec kG4Codec;          // libtiff's CCITT Group 4, one strip in a TIFF in memory

}  // namespace bench
