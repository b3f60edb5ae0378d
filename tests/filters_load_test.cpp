// fltLoad through the kernel: refusals, row flags, stopping, empty, short and oversized files.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/status.h"
#include "tests/test_host.h"

namespace {

using namespace testhost;
using namespace abic;

class FilterLoad : public KernelTest {
  protected:
    // Writes the stream of a shapes image at the given depth; returns the image.
    std::unique_ptr<Image> write_stream(const std::string &path, int32_t width, int32_t height, int32_t bpp,
                                        uint32_t seed = 1) {
        auto source = make_image(width, height, 8);
        fill_shapes(source.get(), seed);
        auto image = reduce(*source, bpp);
        const std::vector<uint8_t> stream = encode_with_module(image->pixels, width, height, bpp == 1 ? 1 : 0);
        EXPECT_FALSE(stream.empty()) << width << "x" << height << " at " << bpp;
        write_file(path, stream);
        return image;
    }
};

struct Refusal {
    const char *what;
    int32_t format_id;
    bool null_name;
    bool missing_file;
    int32_t bits_per_pixel;
    int32_t width;
    int32_t bytes_per_line_delta;
    int32_t expected;
    int64_t file_ops;
};

TEST_F(FilterLoad, RefusesBeforeTouchingAnything) {
    const Refusal cases[] = {
        {"unknown format, no name", 0, true, false, 1, 8, 0, StatusFormatNotHandled, 0},
        {"format 187", 187, false, false, 1, 8, 0, StatusFormatNotHandled, 0},
        {"format 184, bad depth", 184, false, false, 8, 8, 0, StatusFormatNotHandled, 0},
        {"no name, bad depth", kFormatAbicAlt, true, false, 8, 8, 0, StatusNoFileName, 0},
        {"depth 0", kFormatAbic, false, false, 0, 8, 0, StatusBadBitsPerPixel, 0},
        {"depth 2", kFormatAbic, false, false, 2, 8, 0, StatusBadBitsPerPixel, 0},
        {"depth 8", kFormatAbicAlt, false, false, 8, 8, 0, StatusBadBitsPerPixel, 0},
        {"row 4 bytes long", kFormatAbic, false, false, 1, 8, 4, StatusInvalidParameter, 0},
        {"row 1 byte short", kFormatAbic, false, false, 4, 9, -1, StatusInvalidParameter, 0},
        {"unpadded row", kFormatAbic, false, false, 1, 33, -3, StatusInvalidParameter, 0},
        {"negative width", kFormatAbic, false, false, 1, -8, 0, StatusInvalidParameter, 0},
        {"missing file", kFormatAbic, false, true, 1, 8, 0, StatusOpenFailed, 1},
    };
    const std::string existing = temp_path("existing.abic");
    write_stream(existing, 8, 2, 1);
    const std::string missing = temp_path("missing.abic");
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        auto image = make_image(c.width < 0 ? 8 : c.width, 2, c.bits_per_pixel == 4 ? 4 : 1);
        image->bitmap.width = c.width;
        image->bitmap.bitsPerPixel = c.bits_per_pixel;
        image->bitmap.bytesPerLine += static_cast<uint32_t>(c.bytes_per_line_delta);
        image->bitmap.colorCount = -77;
        LoadSetup setup;
        init_load(&setup, c.missing_file ? missing.c_str() : existing.c_str(), image.get(), c.format_id);
        if (c.null_name) setup.request.fileName = nullptr;
        vxFaultClear();
        EXPECT_EQ(module().load(&setup.request), c.expected);
        EXPECT_EQ(vxFaultCount(kVxFaultFile), c.file_ops);
        EXPECT_EQ(vxFaultCount(kVxFaultMemory), 0);
        EXPECT_TRUE(setup.host.calls.empty());
        EXPECT_EQ(image->bitmap.colorCount, -77);
    }
}

struct FlagsCase {
    int32_t height;
    int32_t bpp;
    int32_t format_id;
    std::vector<int32_t> flags;
};

TEST_F(FilterLoad, DeliversEveryRowWithItsFlags) {
    const FlagsCase cases[] = {
        {1, 1, kFormatAbic, {15}},       {2, 1, kFormatAbicAlt, {7, 11}},
        {3, 4, kFormatAbic, {7, 3, 11}}, {5, 1, kFormatAbic, {7, 3, 3, 3, 11}},
        {1, 4, kFormatAbicAlt, {15}},
    };
    for (const FlagsCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "height " << c.height << " depth " << c.bpp);
        const std::string path = temp_path("flags.abic");
        auto saved = write_stream(path, 21, c.height, c.bpp);
        auto image = make_image(21, c.height, c.bpp);
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get(), c.format_id);
        ASSERT_EQ(module().load(&setup.request), StatusOk);
        ASSERT_EQ(setup.host.calls.size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); ++i) {
            const RowCall &call = setup.host.calls[i];
            EXPECT_EQ(call.flags, c.flags[i]) << "row " << i;
            EXPECT_EQ(call.index, static_cast<int32_t>(i));
            EXPECT_EQ(call.count, 1);
            EXPECT_EQ(call.info, &setup.info);
            EXPECT_EQ(call.bitmap, &image->bitmap);
            EXPECT_EQ(call.context, &setup.host);
        }
        EXPECT_TRUE(same_pixels(*image, *saved));
        EXPECT_EQ(image->bitmap.colorCount, c.bpp == 1 ? 2 : 16);
    }
}

// No row is delivered; the result is the decoder's (which refuses a negative height).
TEST_F(FilterLoad, HeightZeroOrLessDeliversNoRow) {
    const std::string path = temp_path("empty_image.abic");
    write_file(path, {0x00, 0x00});  // the flush alone, as a 0-line image gives
    for (const auto &[height, expected] : {std::pair{0, StatusOk}, std::pair{-1, StatusInvalidParameter}}) {
        SCOPED_TRACE(height);
        auto image = make_image(8, 0, 1);
        image->bitmap.height = height;
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get());
        EXPECT_EQ(module().load(&setup.request), expected);
        EXPECT_TRUE(setup.host.calls.empty());
    }
}

TEST_F(FilterLoad, CallbackResultStopsTheLoad) {
    struct Stop {
        int32_t index;
        int32_t result;
    };
    for (const Stop &s : {Stop{0, 0}, Stop{2, 5}, Stop{1, -2}, Stop{3, 2}}) {
        SCOPED_TRACE(::testing::Message() << "stop at " << s.index << " with " << s.result);
        const std::string path = temp_path("stop.abic");
        write_stream(path, 16, 6, 1);
        auto image = make_image(16, 6, 1);
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get());
        setup.host.stop_index = s.index;
        setup.host.stop_result = s.result;
        EXPECT_EQ(module().load(&setup.request), s.result);
        EXPECT_EQ(setup.host.calls.size(), static_cast<size_t>(s.index + 1));
        EXPECT_EQ(vxTrackLiveCount(), live_before_);
    }
}

TEST_F(FilterLoad, EmptyFileFailsAfterThePaletteIsSet) {
    for (int32_t bpp : {1, 4}) {
        SCOPED_TRACE(bpp);
        const std::string path = temp_path("zero.abic");
        write_file(path, {});
        auto image = make_image(8, 2, bpp);
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get());
        vxFaultClear();
        EXPECT_EQ(module().load(&setup.request), StatusReadFailed);
        EXPECT_TRUE(setup.host.calls.empty());
        EXPECT_EQ(vxFaultCount(kVxFaultMemory), 1);  // the row buffer alone
        const VxPaletteEntry *p = image->bitmap.palette;
        if (bpp == 1) {
            EXPECT_EQ(image->bitmap.colorCount, 2);
            EXPECT_EQ((std::vector<int>{p[0].blue, p[0].green, p[0].red, p[0].reserved}),
                      (std::vector<int>{0xFF, 0xFF, 0xFF, 0}));
            EXPECT_EQ((std::vector<int>{p[1].blue, p[1].green, p[1].red, p[1].reserved}),
                      (std::vector<int>{0, 0, 0, 0}));
        } else {
            EXPECT_EQ(image->bitmap.colorCount, 16);
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(p[i].red, 17 * i) << i;
                EXPECT_EQ(p[i].green, 17 * i) << i;
                EXPECT_EQ(p[i].blue, 17 * i) << i;
            }
        }
    }
}

TEST_F(FilterLoad, ShortStreamStillDeliversEveryRow) {
    struct Cut {
        int32_t bpp;
        size_t keep;  // bytes of the stream kept
    };
    for (const Cut &c : {Cut{1, 1}, Cut{1, 3}, Cut{4, 2}}) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.bpp << " keep " << c.keep);
        const std::string path = temp_path("short.abic");
        write_stream(path, 40, 9, c.bpp);
        std::vector<uint8_t> stream = read_file(path);
        ASSERT_GT(stream.size(), c.keep);
        stream.resize(c.keep);
        write_file(path, stream);
        auto image = make_image(40, 9, c.bpp);
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get());
        EXPECT_EQ(module().load(&setup.request), StatusOk);
        ASSERT_EQ(setup.host.calls.size(), 9u);
        EXPECT_EQ(setup.host.calls.back().flags, 11);
    }
}

// Sizes the decoder's signed 32-bit stream size cannot take, or an end
// position at 0x7FFFFFFF that stays there after the step back and read.
TEST_F(FilterLoad, FilesOf2GiBAndMoreFailBeforeTheirBlock) {
    for (int64_t size : {int64_t{0x7FFFFFFF}, int64_t{0x80000000}, int64_t{0xFFFFFFFF}, int64_t{0x100000005}}) {
        SCOPED_TRACE(size);
        const std::string path = temp_path("huge.abic");
        make_sparse_file(path, size);
        ASSERT_FALSE(HasFatalFailure());
        auto image = make_image(8, 2, 1);
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get());
        vxFaultClear();
        EXPECT_EQ(module().load(&setup.request), StatusReadFailed);
        EXPECT_EQ(vxFaultCount(kVxFaultMemory), 1);  // the row buffer; no file block
        EXPECT_TRUE(setup.host.calls.empty());
        std::remove(path.c_str());
    }
}

}  // namespace
