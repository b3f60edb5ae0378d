// fltSave through the kernel: round trips, the callbacks' order and arguments, refusals and failures.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/status.h"
#include "tests/test_host.h"

namespace {

using namespace testhost;
using namespace abic;

class FilterSave : public KernelTest {
  protected:
    std::unique_ptr<Image> shapes(int32_t width, int32_t height, int32_t row_order, uint32_t seed = 2) {
        auto source = make_image(width, height, 8, row_order);
        fill_shapes(source.get(), seed);
        return source;
    }
    // A 32 x 1 bilevel line of alternating pairs: its stream does not fit its 4 bytes.
    std::unique_ptr<Image> unencodable() {
        auto source = make_image(32, 1, 8);
        for (int32_t x = 0; x < 32; ++x) source->set_pixel(x, 0, x % 4 < 2 ? 255 : 0);
        return source;
    }
};

std::vector<SaveEvent> expected_events(int32_t get_rows) {
    std::vector<SaveEvent> events{SaveEvent::Prepare};
    events.insert(events.end(), static_cast<size_t>(get_rows), SaveEvent::GetRow);
    events.push_back(SaveEvent::Release);
    return events;
}

struct RoundTrip {
    int32_t bpp;
    int32_t width;
    int32_t height;
    int32_t row_order;
    uint8_t aux;  // byte 10 of the auxiliary block: below 127 inverts bilevel rows
};

TEST_F(FilterSave, RoundTripsAndWritesExactlyTheEncodersStream) {
    const RoundTrip cases[] = {
        {1, 1, 3, 0, 126},   {1, 2, 4, 4, 255},  {1, 8, 2, 4, 126},   {1, 37, 11, 0, 127},
        {1, 64, 17, 4, 255}, {1, 100, 5, 4, 0},  {1, 3, 3, 4, 126},   {4, 3, 1, 0, 0},
        {4, 1, 4, 4, 0},     {4, 33, 7, 4, 126}, {4, 50, 13, 0, 255}, {4, 8, 3, 0, 126},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.bpp << ", " << c.width << "x" << c.height << ", order "
                                          << c.row_order << ", aux " << int{c.aux});
        auto source = shapes(c.width, c.height, c.row_order, static_cast<uint32_t>(c.width));
        const std::string path = temp_path("round.abic");
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), c.bpp);
        host.aux[10] = c.aux;
        host.prepare_sets_row_param = 77;
        ASSERT_EQ(module().save(&request), StatusOk);

        // The callbacks: order, indices, arguments.
        EXPECT_EQ(host.events, expected_events(c.height));
        EXPECT_TRUE(host.arguments_matched);
        EXPECT_EQ(host.prepare_depth, c.bpp);
        EXPECT_EQ(host.prepare_one, 1);
        EXPECT_EQ(host.row_param_on_entry, 0x1234);
        EXPECT_EQ(request.rowParam, 77);
        EXPECT_EQ(host.row_params_seen, std::vector<int32_t>(static_cast<size_t>(c.height), 77));
        std::vector<int32_t> order;
        for (int32_t n = 0; n < c.height; ++n) order.push_back(c.row_order == 4 ? c.height - 1 - n : n);
        EXPECT_EQ(host.row_indices, order);
        // release comes while the raw buffer and the stream are still held
        // and the file still open.
        EXPECT_EQ(host.live_blocks_at_release, live_before_ + 2);
        EXPECT_EQ(host.open_fds_at_release, fds_before_ + 1);

        // The rows the encoder got: inverted in the row buffer, padding included.
        const std::vector<uint8_t> raw = expected_raw(host, c.bpp);
        const uint32_t bpl = host.working->bitmap.bytesPerLine;
        EXPECT_EQ(host.row_buffer_at_release, std::vector<uint8_t>(raw.end() - bpl, raw.end()));

        const std::vector<uint8_t> stream = encode_with_module(raw, c.width, c.height, c.bpp == 1);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(read_file(path), stream);

        // Loading gives the rows back in the order they were fetched.
        auto loaded = make_image(c.width, c.height, c.bpp);
        LoadSetup setup;
        init_load(&setup, path.c_str(), loaded.get());
        ASSERT_EQ(module().load(&setup.request), StatusOk);
        auto expected = make_image(c.width, c.height, c.bpp);
        expected->pixels = raw;
        EXPECT_TRUE(same_pixels(*loaded, *expected));
    }
}

TEST_F(FilterSave, OverALongerFileLeavesExactlyTheStream) {
    auto source = shapes(40, 6, 0);
    const std::string path = temp_path("longer.abic");
    write_file(path, std::vector<uint8_t>(5000, 0xAA));
    SaveHost host;
    SaveRequest request;
    init_save(&host, &request, path.c_str(), source.get(), 1);
    ASSERT_EQ(module().save(&request), StatusOk);
    EXPECT_EQ(read_file(path), encode_with_module(expected_raw(host, 1), 40, 6, 1));
}

TEST_F(FilterSave, RefusesOtherDepthsWithoutACallback) {
    for (int32_t bpp : {0, 2, 8, -1, 24}) {
        SCOPED_TRACE(bpp);
        auto source = shapes(8, 2, 0);
        const std::string path = temp_path("depth.abic");
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), bpp);
        vxFaultClear();
        EXPECT_EQ(module().save(&request), StatusBadBitsPerPixel);
        EXPECT_TRUE(host.events.empty());
        EXPECT_EQ(vxFaultCount(kVxFaultFile), 0);
        EXPECT_FALSE(file_exists(path));
    }
}

TEST_F(FilterSave, PrepareResultBelowOneIsReturnedAfterRelease) {
    for (int32_t result : {0, -3, -27}) {
        SCOPED_TRACE(result);
        auto source = shapes(8, 2, 0);
        const std::string path = temp_path("prepare.abic");
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), 1);
        host.prepare_result = result;
        host.prepare_sets_row_param = 99;
        EXPECT_EQ(module().save(&request), result);
        EXPECT_EQ(host.events, expected_events(0));
        EXPECT_TRUE(host.arguments_matched);
        EXPECT_EQ(request.rowParam, 99);
        EXPECT_FALSE(file_exists(path));
    }
}

TEST_F(FilterSave, PrepareResultAboveOneIsSuccess) {
    auto source = shapes(16, 3, 0);
    const std::string path = temp_path("prepare2.abic");
    SaveHost host;
    SaveRequest request;
    init_save(&host, &request, path.c_str(), source.get(), 4);
    host.prepare_result = 2;
    EXPECT_EQ(module().save(&request), StatusOk);
    EXPECT_EQ(host.events, expected_events(3));
    EXPECT_EQ(read_file(path), encode_with_module(expected_raw(host, 4), 16, 3, 0));
}

TEST_F(FilterSave, GetRowResultOtherThanOneStopsTheSave) {
    struct Stop {
        int32_t call;
        int32_t result;
    };
    for (const Stop &s : {Stop{1, 2}, Stop{0, 0}, Stop{3, -6}}) {
        SCOPED_TRACE(::testing::Message() << "call " << s.call << " gives " << s.result);
        auto source = shapes(24, 5, 4);
        const std::string path = temp_path("getrow.abic");
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), 1);
        host.fail_get_row_call = s.call;
        host.get_row_result = s.result;
        EXPECT_EQ(module().save(&request), s.result);
        EXPECT_EQ(host.events, expected_events(s.call + 1));
        EXPECT_EQ(host.live_blocks_at_release, live_before_ + 1);  // the raw buffer, freed after release
        EXPECT_EQ(host.open_fds_at_release, fds_before_ + 1);
        EXPECT_TRUE(file_exists(path));
        EXPECT_TRUE(read_file(path).empty());
    }
}

struct Mismatch {
    const char *what;
    int32_t bpp;
    bool null_working;
    int32_t height_delta;
    int32_t bytes_per_line_delta;
    bool null_row_buffer = false;
    bool null_aux = false;
};

// A host that breaks its side of prepare gets StatusInvalidParameter, after
// release, and no file: not a crash in the module.
TEST_F(FilterSave, RefusesAWorkingBitmapThatDoesNotFitTheRawBuffer) {
    const Mismatch cases[] = {
        {"no working bitmap", 1, true, 0, 0},
        {"one row more", 1, false, 1, 0},
        {"one row fewer", 4, false, -1, 0},
        {"4 bytes more per row", 1, false, 0, 4},
        {"rows of the bilevel length at depth 4", 4, false, 0, -4},
        {"unpadded rows", 1, false, 0, -2},
        {"no row buffer", 1, false, 0, 0, true, false},
        {"no row buffer at depth 4", 4, false, 0, 0, true, false},
        {"no auxiliary block", 1, false, 0, 0, false, true},
    };
    for (const Mismatch &c : cases) {
        SCOPED_TRACE(c.what);
        auto source = shapes(16, 3, 0);
        const std::string path = temp_path("mismatch.abic");
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), c.bpp);
        host.null_working = c.null_working;
        host.working_height_delta = c.height_delta;
        host.working_bytes_per_line_delta = c.bytes_per_line_delta;
        host.null_row_buffer = c.null_row_buffer;
        host.null_aux = c.null_aux;
        vxFaultClear();
        EXPECT_EQ(module().save(&request), StatusInvalidParameter);
        EXPECT_EQ(host.events, expected_events(0));
        EXPECT_EQ(vxFaultCount(kVxFaultFile), 0);
        EXPECT_FALSE(file_exists(path));
    }
}

// A 4-bit save never reads the auxiliary block, so a host that gives none saves as before.
TEST_F(FilterSave, DepthFourNeedsNoAuxiliaryBlock) {
    auto source = shapes(16, 3, 0);
    const std::string path = temp_path("noaux4.abic");
    SaveHost host;
    SaveRequest request;
    init_save(&host, &request, path.c_str(), source.get(), 4);
    host.null_aux = true;
    EXPECT_EQ(module().save(&request), StatusOk);
    EXPECT_FALSE(read_file(path).empty());
}

TEST_F(FilterSave, EncoderFailureWritesNothing) {
    auto source = unencodable();
    const std::string path = temp_path("unencodable.abic");
    SaveHost host;
    SaveRequest request;
    init_save(&host, &request, path.c_str(), source.get(), 1);
    EXPECT_EQ(module().save(&request), StatusEncodeFailed);
    EXPECT_EQ(host.events, expected_events(1));
    EXPECT_TRUE(read_file(path).empty());
}

// The save's counted file operations are open, seek, write, truncate.
TEST_F(FilterSave, FailedWriteOrTruncateIsAWriteFailure) {
    struct Fault {
        const char *what;
        int64_t nth;
        int64_t operations;  // a failed write is not followed by the truncate
    };
    for (const Fault &f : {Fault{"short write", 3, 3}, Fault{"truncate", 4, 4}}) {
        SCOPED_TRACE(f.what);
        auto source = shapes(30, 4, 0);
        const std::string path = temp_path("write.abic");
        write_file(path, std::vector<uint8_t>(700, 0x55));
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), 1);
        vxFaultSet(kVxFaultFile, f.nth, 0);
        EXPECT_EQ(module().save(&request), StatusWriteFailed);
        EXPECT_EQ(vxFaultCount(kVxFaultFile), f.operations);
        vxFaultClear();
        EXPECT_EQ(host.events, expected_events(4));
        // The block was handed over, so freeing it unadopted would be a misuse.
        EXPECT_EQ(vxTrackMisuseCount(), 0) << vxTrackLastMisuse();
    }
}

TEST_F(FilterSave, FailedSaveLeavesAnExistingFileAsItWas) {
    std::vector<uint8_t> old(300);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7);
    enum Failure { GetRow, Encoder, Prepare, Mismatch, Depth };
    struct Case {
        const char *what;
        Failure failure;
        int32_t expected;
    };
    const Case cases[] = {
        {"getRow", GetRow, 0},
        {"encoder", Encoder, StatusEncodeFailed},
        {"prepare", Prepare, -2},
        {"working height", Mismatch, StatusInvalidParameter},
        {"depth", Depth, StatusBadBitsPerPixel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto source = c.failure == Encoder ? unencodable() : shapes(16, 4, 0);
        const std::string path = temp_path("existing.abic");
        write_file(path, old);
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source.get(), c.failure == Depth ? 8 : 1);
        host.fail_get_row_call = c.failure == GetRow ? 2 : -1;
        host.get_row_result = 0;
        host.prepare_result = c.failure == Prepare ? -2 : 1;
        host.working_height_delta = c.failure == Mismatch ? 1 : 0;
        EXPECT_EQ(module().save(&request), c.expected);
        EXPECT_EQ(read_file(path), old);
        EXPECT_EQ(host.count(SaveEvent::Release), c.failure == Depth ? 0 : 1);
    }
}

}  // namespace
