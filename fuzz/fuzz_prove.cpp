// Fuzz target: the one-pass proofs (abic_decode_verify, and the row decoder's abic_decoder_prove fed in pieces) of
// arbitrary streams at arbitrary sizes judge as abic_verify does, which encodes the decoded pixels again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abic.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

void require_same(const abic_verify_result &a, const abic_verify_result &b, const char *what) {
    require(a.verdict == b.verdict && a.reason == b.reason && a.encoded_size == b.encoded_size &&
                a.trailing == b.trailing && a.lines == b.lines && a.ran_out_line == b.ran_out_line &&
                a.trusted_rows == b.trusted_rows && a.unread == b.unread && a.first_difference == b.first_difference &&
                a.trust == b.trust,
            what);
}

int append_row(void *user, uint32_t, const uint8_t *pixels) {
    auto *rows = static_cast<std::pair<std::vector<uint8_t> *, size_t> *>(user);
    rows->first->insert(rows->first->end(), pixels, pixels + rows->second);
    return 0;
}

}  // namespace

// The input as fuzz_verify reads it, so that its seeds serve: the size of the ending there is here the size of the
// pieces the row decoder is fed, less one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int depth = in.ConsumeBool() ? 4 : 1;
    const uint32_t width = in.ConsumeIntegralInRange<uint32_t>(1, 300);
    const uint32_t height = in.ConsumeIntegralInRange<uint32_t>(1, 40);
    const size_t piece = 1 + in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 16)).size();
    const std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();  // a block of its own size, for ASan
    const size_t row_bytes = depth == 1 ? (width + 7) / 8 : (width + 1) / 2;

    // Every row, also past the line where the stream ran out, as the row decoder hands them out; the default decode
    // stops there, and so is compared with the one-pass proof's own stop below.
    abic_options whole;
    abic_options_init(&whole);
    whole.whole_image = 1;
    std::vector<uint8_t> pixels(row_bytes * height);
    const int decoded = abic_decode_ex(pixels.data(), pixels.size(), row_bytes, stream.data(), stream.size(), width,
                                       height, depth, &whole);
    require(decoded == ABIC_OK || decoded == ABIC_ERROR_TRUNCATED, "abic_decode failed on valid sizes");
    abic_verify_result want{};
    abic_verify_result_init(&want);
    const int want_status =
        abic_verify(stream.data(), stream.size(), pixels.data(), row_bytes, width, height, depth, &want);

    std::vector<uint8_t> proved(row_bytes * height, 0x5A);
    abic_verify_result got{};
    abic_verify_result_init(&got);
    const int status = abic_decode_verify(proved.data(), proved.size(), row_bytes, stream.data(), stream.size(), width,
                                          height, depth, &whole, &got);
    require(status == want_status, "abic_decode_verify's status is not abic_verify's");
    require_same(got, want, "abic_decode_verify's verdict is not abic_verify's");
    require(proved == pixels, "abic_decode_verify's pixels are not abic_decode's");

    // Stopped where the stream ran out: the same pixels as abic_decode's, and the same verdict but for the first
    // difference, which the two proofs find from pixels that end at that line.
    std::vector<uint8_t> stopped(row_bytes * height);
    require(abic_decode(stopped.data(), stopped.size(), row_bytes, stream.data(), stream.size(), width, height,
                        depth) == decoded,
            "abic_decode's status is not the whole image's");
    abic_verify_result stopped_want{};
    abic_verify_result_init(&stopped_want);
    const int stopped_status =
        abic_verify(stream.data(), stream.size(), stopped.data(), row_bytes, width, height, depth, &stopped_want);
    std::vector<uint8_t> stopped_proved(row_bytes * height, 0x5A);
    abic_verify_result stopped_got{};
    abic_verify_result_init(&stopped_got);
    require(abic_decode_verify(stopped_proved.data(), stopped_proved.size(), row_bytes, stream.data(), stream.size(),
                               width, height, depth, nullptr, &stopped_got) == stopped_status,
            "a stopped abic_decode_verify's status is not abic_verify's");
    if (stopped_got.reason == ABIC_REASON_RAN_OUT) stopped_got.first_difference = stopped_want.first_difference;
    require_same(stopped_got, stopped_want, "a stopped abic_decode_verify's verdict is not abic_verify's");
    require(stopped_proved == stopped, "a stopped abic_decode_verify's pixels are not abic_decode's");
    if (depth != 1) return 0;

    std::vector<uint8_t> rows;
    std::pair<std::vector<uint8_t> *, size_t> sink{&rows, row_bytes};
    abic_decoder *decoder = abic_decoder_create(width, height, append_row, &sink);
    require(decoder != nullptr, "no row decoder");
    for (size_t at = 0; at < stream.size(); at += piece)
        require(abic_decoder_feed(decoder, stream.data() + at, std::min(piece, stream.size() - at)) == ABIC_OK,
                "feed failed");
    const int finished = abic_decoder_finish(decoder);
    require(finished == ABIC_OK || finished == ABIC_ERROR_TRUNCATED, "finish failed");
    abic_verify_result by_rows{};
    abic_verify_result_init(&by_rows);
    const int row_status = abic_decoder_prove(decoder, stream.size(), &by_rows);
    abic_decoder_free(decoder);
    require(row_status == want_status, "abic_decoder_prove's status is not abic_verify's");
    require_same(by_rows, want, "abic_decoder_prove's verdict is not abic_verify's");
    require(rows == pixels, "the row decoder's rows are not abic_decode's");
    return 0;
}
