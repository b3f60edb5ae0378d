// The proving decoder held to the re-encode: a decode that proves its stream, and what encoding the pixels it
// decoded says of the same stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/plain.h"
#include "core/plane_coder.h"

namespace abic_test {

using ProvedFn = void (*)(abic::LineDecoder *, abic::LineProof *, uint8_t *, const uint8_t *);

inline std::vector<ProvedFn> proved_builds() {
    std::vector<ProvedFn> builds{abic::line_decoder_decode_proved_generic};
    if (abic::cpu_has_bmi()) builds.push_back(abic::line_decoder_decode_proved_bmi);
    return builds;
}

// A proving decode of `lines` lines (plane lines line_bytes apart, alignment 1).
struct ProvedDecode {
    std::vector<uint8_t> planes;
    std::vector<int32_t> ends_at;  // after each line: where the encoding of the lines so far ends, when the
                                   // stream starts with it, else -1
    abic::ProofEnd end;
};

inline ProvedDecode prove_decode(const std::vector<uint8_t> &stream, int32_t width, int32_t lines, ProvedFn fn) {
    const int32_t stride = abic::plane_stride(1, width);
    ProvedDecode run;
    run.planes.assign(static_cast<size_t>(stride) * static_cast<size_t>(lines), 0x5A);
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream.data(), static_cast<int32_t>(stream.size()), width, true);
    abic::LineProof proof;
    abic::line_proof_init(&proof);
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t *line = run.planes.data() + static_cast<size_t>(l) * static_cast<size_t>(stride);
        fn(&decoder, &proof, line, l > 0 ? line - stride : nullptr);
        const abic::ProofEnd here = abic::line_proof_end(&proof, stream.data(), static_cast<int32_t>(stream.size()));
        run.ends_at.push_back(here.first_difference < 0 ? here.length : -1);
    }
    run.end = abic::line_proof_end(&proof, stream.data(), static_cast<int32_t>(stream.size()));
    return run;
}

// The encoding of the first `lines` plane lines (alignment 1), by the plain per-pixel encoder.
inline std::vector<uint8_t> encode_plain(const std::vector<uint8_t> &planes, int32_t width, int32_t lines) {
    std::vector<uint8_t> out(2 * planes.size() + 64);
    int32_t size = static_cast<int32_t>(out.size());
    if (abic::abic_encode_lines_plain(planes.data(), 1, width, lines, out.data(), &size) != abic::PlaneOk) return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

// What the re-encode says of the stream: the first byte where the encoding and the stream part (the
// encoding's end counts only while it is longer than the stream), -1 when the stream starts with it.
inline int32_t first_difference(const std::vector<uint8_t> &encoding, const std::vector<uint8_t> &stream) {
    const size_t common = std::min(encoding.size(), stream.size());
    const auto parted =
        std::mismatch(encoding.begin(), encoding.begin() + static_cast<std::ptrdiff_t>(common), stream.begin());
    if (parted.first != encoding.begin() + static_cast<std::ptrdiff_t>(common))
        return static_cast<int32_t>(parted.first - encoding.begin());
    return encoding.size() > stream.size() ? static_cast<int32_t>(stream.size()) : -1;
}

}  // namespace abic_test
