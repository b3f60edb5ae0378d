// Fuzz target: abic_verify of arbitrary streams against their own decode, and the rows it trusts in a cut stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abic.h"

namespace {

// The abort is what makes libFuzzer record the input as a finding, so the message has to be
// printed before it.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

// Unlike assert, this still checks when NDEBUG is defined.
void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The order and ranges of these draws decide how a saved input is read, so changing them gives
    // existing seeds another meaning.
    const int depth = in.ConsumeBool() ? 4 : 1;
    const uint32_t width = in.ConsumeIntegralInRange<uint32_t>(1, 300);
    const uint32_t height = in.ConsumeIntegralInRange<uint32_t>(1, 40);
    const std::vector<uint8_t> ending = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 16));
    const std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();  // a block of its own size, for ASan
    // Rows are packed without gaps: at width 20 a row takes 27 / 8 = 3 bytes at depth 1 and 21 / 2
    // = 10 at depth 4.
    const size_t stride = depth == 1 ? (width + 7) / 8 : (width + 1) / 2;

    std::vector<uint8_t> pixels(stride * height);
    const int decoded =
        abic_decode(pixels.data(), pixels.size(), stride, stream.data(), stream.size(), width, height, depth);
    // Running out is an ordinary result for arbitrary bytes: the pixels are written all the same,
    // so abic_verify still has an image to judge.
    require(decoded == ABIC_OK || decoded == ABIC_ERROR_TRUNCATED, "abic_decode failed on valid sizes");
    abic_verify_result r;
    abic_verify_result_init(&r);
    const int status = abic_verify(stream.data(), stream.size(), pixels.data(), stride, width, height, depth, &r);
    require(status == (r.verdict == ABIC_NOT_THIS_IMAGE ? ABIC_ERROR_MISMATCH : ABIC_OK), "status and verdict differ");
    // Comparing the two conditions for equality catches either call reporting a cut that the other
    // does not.
    require((decoded == ABIC_ERROR_TRUNCATED) == (r.reason == ABIC_REASON_RAN_OUT), "ran out, or said so, alone");

    if (r.verdict != ABIC_NOT_THIS_IMAGE) {
        // The stream starts with these pixels' encoding, and nothing is said to follow it but what does.
        std::vector<uint8_t> encoding(abic_encode_bound(width, height, depth));
        const int64_t length =
            abic_encode(encoding.data(), encoding.size(), pixels.data(), stride, width, height, depth);
        // The sign is tested first, as a negative error code cast to uint64_t would become a huge
        // length.
        require(length > 0 && static_cast<uint64_t>(length) == r.encoded_size, "encoded size is not the encoding's");
        // This also bounds the encoding's length by the stream's, which the memcmp below relies
        // on.
        require(r.encoded_size + r.trailing == stream.size(), "trailing bytes miscounted");
        require(std::memcmp(encoding.data(), stream.data(), static_cast<size_t>(length)) == 0, "exact but differs");
        require(r.trusted_rows == height && r.trust == ABIC_TRUST_ALL, "an exact stream not trusted whole");
        return 0;
    }
    require(r.trusted_rows <= height && r.ran_out_line <= r.lines, "bounds out of range");
    require(r.trust != ABIC_TRUST_ALL && (r.trust == ABIC_TRUST_IF_CUT || r.trusted_rows == 0),
            "rows trusted unproved");
    if (r.reason != ABIC_REASON_RAN_OUT) return 0;
    // Whatever bytes the cut stream lost, the rows it trusts come out the same.
    std::vector<uint8_t> longer = stream;
    longer.insert(longer.end(), ending.begin(), ending.end());
    std::vector<uint8_t> other(stride * height);
    (void)abic_decode(other.data(), other.size(), stride, longer.data(), longer.size(), width, height, depth);
    // Only the trusted rows are compared: 5 rows of 3 bytes check the first 15 bytes, and 0 rows
    // check nothing.
    require(std::memcmp(other.data(), pixels.data(), stride * r.trusted_rows) == 0,
            "a trusted row depends on lost bytes");
    return 0;
}
