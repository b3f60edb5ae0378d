// The probe's white start: a stream's first white pixels decoded once for every width.
#include "libabic/src/abic_probe_white.h"

#include <algorithm>
#include <new>

namespace abic_library::probe {
namespace {

bool all_white(const std::vector<uint8_t> &line) {
    return std::all_of(line.begin(), line.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool WhiteStart::make(const uint8_t *stream, size_t size) {
    stream_ = stream;
    size_ = static_cast<int32_t>(size);
    points_.clear();
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream, size_, static_cast<int32_t>(kStep), true);
    abic::LineProof proof;
    abic::line_proof_init(&proof);
    try {
        std::vector<uint8_t> line(kStep / 8);
        auto keep = [&] {
            points_.push_back(Point{decoder.source.position, decoder.bits, decoder.after_ff, decoder.c, decoder.a,
                                    decoder.slots[0], proof});
        };
        // Point 0 is the state before any pixel, so points_[n] stands after n * kStep white
        // pixels.
        keep();
        while (points_.size() < kMostPoints) {
            std::fill(line.begin(), line.end(), 0);
            abic::line_decoder_decode_proved(&decoder, &proof, line.data(), nullptr);
            // The step that fails is not kept, so every kept point has only white pixels before
            // it.
            if (!all_white(line) || decoder.source.invented != 0 || decoder.source.position + 8 >= size_ ||
                proof.first_difference >= 0)
                break;
            keep();
        }
    } catch (const std::bad_alloc &) {
        points_.clear();
        return false;
    }
    return true;
}

uint64_t WhiteStart::lines_at(uint32_t width, uint64_t most_lines, abic::LineDecoder *decoder,
                              abic::LineProof *proof) const {
    if (width < 3 || most_lines < 2) return 0;
    // At least one line is left to the caller. With 8192 white pixels and width 1000, lines is 8
    // and pixels 8000: point 1 and a rest of 3904.
    uint64_t lines = std::min<uint64_t>(white_pixels() / width, most_lines - 1);
    // The pixels after a kept point are decoded as one white line, of 3 pixels or more (narrower
    // lines have contexts of their own).
    uint64_t pixels = lines * width;
    uint64_t point = pixels / kStep;
    uint64_t rest = pixels % kStep;
    // A rest of 1 or 2 is too narrow for one line, so it starts a point earlier: 4097 pixels
    // become point 0 and a rest of 4097.
    if (rest > 0 && rest < 3) {
        if (point == 0) return 0;
        --point;
        rest += kStep;
    }
    // This must come before points_ is indexed, since points_ is empty after a failed make.
    if (lines == 0) return 0;
    const Point &from = points_[point];
    // The init puts the decoder at the stream's start, so the kept state has to be written over it
    // afterwards.
    abic::line_decoder_init(decoder, stream_, size_, static_cast<int32_t>(rest > 0 ? rest : width), true);
    decoder->source.position = from.position;
    decoder->bits = from.bits;
    decoder->after_ff = from.after_ff;
    decoder->c = from.c;
    decoder->a = from.a;
    decoder->slots[0] = from.slot;
    *proof = from.proof;
    // These pixels lie within white_pixels, so only the decoder's and the proof's progress matters
    // and the line is dropped.
    if (rest > 0) {
        std::vector<uint8_t> line((rest + 7) / 8, 0);
        abic::line_decoder_decode_proved(decoder, proof, line.data(), nullptr);
    }
    // The decoder was set to the width of the rest; from here it goes on at the real width, as if
    // below a white line.
    decoder->width = static_cast<int32_t>(width);
    decoder->context = 0;
    decoder->above_white = 1;
    return lines;
}

}  // namespace abic_library::probe
