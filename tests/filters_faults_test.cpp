// Fault walks: every memory and file operation of a load and of a save fails in turn.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/status.h"
#include "tests/test_host.h"

namespace {

using namespace testhost;
using namespace abic;

struct Outcome {
    int32_t status;
    int32_t prepares;  // save only
    int32_t releases;
};

struct Walk {
    std::string name;
    bool save;
    int32_t bpp;
    int32_t fault_class;
    bool every_after;
    // Expected status when the nth operation (1-based) is the first to fail,
    // one for each operation of the class the call makes.
    std::vector<int32_t> expected;
};

void PrintTo(const Walk &walk, std::ostream *out) { *out << walk.name; }

class FilterFaultWalk : public KernelTest, public ::testing::WithParamInterface<Walk> {
  protected:
    static constexpr int32_t kWidth = 27;
    static constexpr int32_t kHeight = 5;

    Outcome run_load(const std::string &path, int32_t bpp) {
        auto image = make_image(kWidth, kHeight, bpp);
        LoadSetup setup;
        init_load(&setup, path.c_str(), image.get());
        return {module().load(&setup.request), 0, 0};
    }

    Outcome run_save(const std::string &path, Image *source, int32_t bpp) {
        SaveHost host;
        SaveRequest request;
        init_save(&host, &request, path.c_str(), source, bpp);
        host.aux[10] = 100;
        const int32_t status = module().save(&request);
        return {status, host.count(SaveEvent::Prepare), host.count(SaveEvent::Release)};
    }
};

TEST_P(FilterFaultWalk, EveryFailureReportsAndReleases) {
    const Walk &walk = GetParam();
    auto source = make_image(kWidth, kHeight, 8);
    fill_shapes(source.get(), 3);
    const std::string stream_path = temp_path("walk_source.abic");
    if (!walk.save) {
        auto image = reduce(*source, walk.bpp);
        write_file(stream_path, encode_with_module(image->pixels, kWidth, kHeight, walk.bpp == 1));
    }

    int32_t points = 0;
    for (int64_t n = 1;; ++n) {
        ASSERT_LT(n, 10000) << "the walk does not end";
        SCOPED_TRACE(::testing::Message() << walk.name << ", operation " << n);
        const std::string save_path = temp_path("walk_out.abic");
        const int32_t fds = open_fd_count();
        vxTrackResetMisuse();
        vxFaultSet(walk.fault_class, n, walk.every_after ? 1 : 0);
        const Outcome outcome =
            walk.save ? run_save(save_path, source.get(), walk.bpp) : run_load(stream_path, walk.bpp);
        const int64_t operations = vxFaultCount(walk.fault_class);
        vxFaultClear();

        EXPECT_EQ(open_fd_count(), fds) << "a file left open";
        EXPECT_EQ(vxTrackLiveCount(), live_before_) << "a block left live";
        EXPECT_EQ(vxTrackMisuseCount(), 0) << vxTrackLastMisuse();
        if (walk.save) {
            EXPECT_EQ(outcome.prepares, 1);
            EXPECT_EQ(outcome.releases, 1);
        }
        if (operations < n) {  // no fault hit: the clean run ends the walk
            EXPECT_EQ(outcome.status, StatusOk);
            break;
        }
        ++points;
        ASSERT_LE(static_cast<size_t>(n), walk.expected.size()) << "more operations than the walk expects";
        EXPECT_EQ(outcome.status, walk.expected[static_cast<size_t>(n - 1)]);
    }
    EXPECT_EQ(points, static_cast<int32_t>(walk.expected.size())) << "one failure point per operation of the class";
}

constexpr int32_t kOk = StatusOk;
constexpr int32_t kMem = StatusNoMemory;
constexpr int32_t kRead = StatusReadFailed;

// Load, file operations: open, position (remembered), end, back to the
// remembered position, start, the one read (closing is not counted). Seeks whose result is
// not examined do no harm when they fail alone.
const std::vector<int32_t> kLoadFileOnly = {StatusOpenFailed, kOk, kRead, kOk, kOk, kRead};
const std::vector<int32_t> kLoadFileFromOn = {StatusOpenFailed, kRead, kRead, kRead, kRead, kRead};
// Save, file operations: open, seek to 0, write, truncate.
const std::vector<int32_t> kSaveFile = {StatusCreateFailed, StatusSeekFailed, StatusWriteFailed, StatusWriteFailed};
// Load, memory: row buffer, file block, decoded block (and for 16 levels
// the decoder's scratch block and the resize): each gives StatusNoMemory.
// Save, memory: the raw buffer, the stream block (for 16 levels the
// encoder's plane block too) and the encoder's three blank lines: each
// gives StatusNoMemory.

std::vector<Walk> walks() {
    std::vector<Walk> out;
    for (bool every : {false, true}) {
        const std::string mode = every ? ", from nth on" : ", nth only";
        const std::vector<int32_t> &load_file = every ? kLoadFileFromOn : kLoadFileOnly;
        out.push_back({"load bilevel memory" + mode, false, 1, kVxFaultMemory, every, {kMem, kMem, kMem}});
        out.push_back({"load 16-level memory" + mode, false, 4, kVxFaultMemory, every, {kMem, kMem, kMem, kMem, kMem}});
        out.push_back({"load bilevel file" + mode, false, 1, kVxFaultFile, every, load_file});
        out.push_back({"load 16-level file" + mode, false, 4, kVxFaultFile, every, load_file});
        out.push_back({"save bilevel memory" + mode, true, 1, kVxFaultMemory, every, {kMem, kMem, kMem, kMem, kMem}});
        out.push_back(
            {"save 16-level memory" + mode, true, 4, kVxFaultMemory, every, {kMem, kMem, kMem, kMem, kMem, kMem}});
        out.push_back({"save bilevel file" + mode, true, 1, kVxFaultFile, every, kSaveFile});
        out.push_back({"save 16-level file" + mode, true, 4, kVxFaultFile, every, kSaveFile});
    }
    return out;
}

std::string walk_name(const ::testing::TestParamInfo<Walk> &info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterFaultWalk, ::testing::ValuesIn(walks()), walk_name);

}  // namespace
