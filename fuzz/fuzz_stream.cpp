// Fuzz target: libabic's line-by-line decoder fed arbitrary bytes in arbitrary pieces, held to abic_decode.
#include <algorithm>
#include <cstring>
#include <vector>

#include "abic.h"
#include "fuzz/fuzz_input.h"

using abic_fuzz::require;

namespace {

struct Rows {
    std::vector<uint8_t> pixels;
    size_t row_bytes;
    // The row expected next; rows must arrive from 0 upwards without gaps.
    uint32_t next;
};

int take_row(void *user, uint32_t row, const uint8_t *pixels) {
    auto *rows = static_cast<Rows *>(user);
    require(row == rows->next, "rows out of order");
    rows->next = row + 1;
    // Rows are packed without padding, so the result can be compared with abic_decode's buffer as
    // a whole.
    rows->pixels.insert(rows->pixels.end(), pixels, pixels + rows->row_bytes);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto width = in.ConsumeIntegralInRange<uint32_t>(1, in.ConsumeBool() ? 40 : 2100);
    const auto height = in.ConsumeIntegralInRange<uint32_t>(1, 48);
    // Piece sizes from a small pattern, repeated over the stream.
    uint8_t pattern[4];
    for (uint8_t &p : pattern) p = in.ConsumeIntegralInRange<uint8_t>(1, 255);
    const bool large_pieces = in.ConsumeBool();
    const std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();

    Rows rows{{}, (width + 7) / 8, 0};
    abic_decoder *decoder = abic_decoder_create(width, height, take_row, &rows);
    require(decoder != nullptr, "a decoder of a valid size not created");
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
        const size_t piece = std::min(stream.size() - at, size_t{pattern[k % 4]} * (large_pieces ? 64 : 1));
        // Each piece in a block of its own size, so that ASan sees any read past it.
        const std::vector<uint8_t> bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                         stream.begin() + static_cast<std::ptrdiff_t>(at + piece));
        require(abic_decoder_feed(decoder, bytes.data(), bytes.size()) == ABIC_OK, "feed failed");
        at += piece;
    }
    const int status = abic_decoder_finish(decoder);
    require(abic_decoder_rows(decoder) == height, "not every row handed out");
    const uint32_t ran_out = abic_decoder_ran_out_row(decoder);
    abic_decoder_free(decoder);

    // The line-by-line decoder hands out every row, as abic_decode does with whole_image; without
    // it abic_decode stops at the line that ran out, and clears the rows after it.
    std::vector<uint8_t> whole(rows.row_bytes * height);
    abic_options options;
    abic_options_init(&options);
    options.whole_image = 1;
    const int whole_status = abic_decode_ex(whole.data(), whole.size(), rows.row_bytes, stream.data(), stream.size(),
                                            width, height, 1, &options);
    require(status == whole_status, "a status other than abic_decode's");
    require(rows.pixels == whole, "rows other than abic_decode's");
    std::vector<uint8_t> stopped(rows.row_bytes * height, 0xA5);
    require(abic_decode(stopped.data(), stopped.size(), rows.row_bytes, stream.data(), stream.size(), width, height,
                        1) == whole_status,
            "a stopped decode with another status");
    const size_t kept = (ran_out < height ? ran_out + 1 : height) * rows.row_bytes;
    require(std::equal(stopped.begin(), stopped.begin() + static_cast<std::ptrdiff_t>(kept), whole.begin()),
            "a stopped decode gave other rows before the one that ran out");
    require(std::all_of(stopped.begin() + static_cast<std::ptrdiff_t>(kept), stopped.end(),
                        [](uint8_t b) { return b == 0; }),
            "a stopped decode left rows after the one that ran out");
    return 0;
}
