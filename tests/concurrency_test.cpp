// Coding on 8 threads at once: the same bytes as on one thread, and the exhaustion warning once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "module/entry_points.h"
#include "module/status.h"
#include "tests/codec_support.h"

using namespace abic;
using abic_test::Bytes;

namespace {

constexpr const wchar_t *kHere = L"tests\\concurrency_test";
constexpr int kThreads = 8;
constexpr int kRounds = 40;

// One image of the set, with what one thread made of it.
struct Case {
    int32_t width, height, bilevel;
    Bytes pixels;
    Bytes stream;   // V_EncodeABIC's stream, or empty when it does not fit
    Bytes decoded;  // V_DecodeABIC of the stream (or of a truncated one for a misfit)
};

int32_t row_length(int32_t width, int32_t bilevel) { return 4 * ((width * (bilevel != 0 ? 1 : 4) + 31) / 32); }

// Images that differ in size, depth and content: sparse shapes that compress,
// and noise whose stream does not fit its planes.
std::vector<Case> make_cases() {
    std::vector<Case> cases;
    std::mt19937 rng(2024);
    const int32_t widths[] = {1, 2, 3, 17, 64, 97, 250};
    for (int i = 0; i < 21; ++i) {
        Case c{};
        c.width = widths[i % 7];
        c.height = 3 + i * 5 % 40;
        c.bilevel = i % 3 == 2 ? 0 : 1;
        const int32_t row = row_length(c.width, c.bilevel);
        const int32_t bits = c.width * (c.bilevel != 0 ? 1 : 4);
        c.pixels.assign(static_cast<size_t>(row) * c.height, 0);
        const bool noise = i % 5 == 4;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t b = 0; b * 8 < bits; ++b) {
                const bool on = noise || (y / 3 + b + i) % 7 == 0;
                // Row padding stays 0, as the decoder gives it back.
                const int32_t used = bits - b * 8 >= 8 ? 8 : bits - b * 8;
                if (on) c.pixels[static_cast<size_t>(y * row + b)] = static_cast<uint8_t>(rng() & (0xFF00u >> used));
            }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Encodes and decodes one image; the stream and the decoded bytes.
void code_case(const Case &c, Bytes *stream, Bytes *decoded) {
    uint8_t *block = nullptr;
    uint64_t size = 0;
    const int32_t status = V_EncodeABIC(c.pixels.data(), 4, c.width, c.height, &block, &size, c.bilevel);
    stream->clear();
    if (status == StatusOk) {
        vxTrackAdopt(1, block, __LINE__, kHere);
        stream->assign(block, block + size);
        vxFreeOutput(block, __LINE__, kHere);
    } else if (block != nullptr) {
        vxFreeOutput(block, __LINE__, kHere);
    }
    // A misfit decodes a short prefix of its pixels instead: the decoder then
    // runs out of input, on all threads at once.
    const Bytes input = status == StatusOk ? *stream : Bytes(c.pixels.begin(), c.pixels.begin() + 3);
    uint8_t *out = nullptr;
    const int32_t back =
        V_DecodeABIC(input.data(), static_cast<int32_t>(input.size()), &out, 4, c.width, c.height, c.bilevel);
    decoded->clear();
    if (back == StatusOk) {
        vxTrackAdopt(1, out, __LINE__, kHere);
        const size_t length = static_cast<size_t>(row_length(c.width, c.bilevel)) * c.height;
        decoded->assign(out, out + length);
        vxFreeOutput(out, __LINE__, kHere);
    } else if (out != nullptr) {
        vxFreeOutput(out, __LINE__, kHere);
    }
}

// Bytes a 16-level row holds after its last pixel are not settled: compare pixels only.
bool same_pixels(const Case &c, const Bytes &a, const Bytes &b) {
    if (a.size() != b.size()) return false;
    if (c.bilevel != 0) return a == b;
    const size_t row = static_cast<size_t>(row_length(c.width, 0));
    const size_t used = static_cast<size_t>((c.width + 1) / 2);
    for (size_t y = 0; y < static_cast<size_t>(c.height); ++y)
        if (std::memcmp(a.data() + y * row, b.data() + y * row, used) != 0) return false;
    return true;
}

// Runs every case on kThreads threads for kRounds rounds, each thread in its
// own order; the number of results that differ from the single-thread ones.
int run_everywhere(const std::vector<Case> &cases) {
    std::atomic<int> differences{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();  // start together
            Bytes stream, decoded;
            for (int round = 0; round < kRounds; ++round)
                for (size_t k = 0; k < cases.size(); ++k) {
                    const Case &c =
                        cases[(k * 5 + static_cast<size_t>(t) * 3 + static_cast<size_t>(round)) % cases.size()];
                    code_case(c, &stream, &decoded);
                    if (stream != c.stream || !same_pixels(c, decoded, c.decoded)) differences.fetch_add(1);
                }
        });
    }
    for (std::thread &thread : threads) thread.join();
    return differences.load();
}

class Concurrency : public abic_test::KernelChecked {};

TEST_F(Concurrency, EightThreadsGiveTheBytesOfOne) {
    std::vector<Case> cases = make_cases();
    int misfits = 0;
    for (Case &c : cases) {
        code_case(c, &c.stream, &c.decoded);
        ASSERT_FALSE(c.decoded.empty());
        if (c.stream.empty()) {
            ++misfits;
        } else {
            ASSERT_TRUE(same_pixels(c, c.decoded, c.pixels)) << c.width << "x" << c.height;
        }
    }
    ASSERT_GT(misfits, 0) << "the set must also hold images whose stream does not fit";
    ASSERT_LT(misfits, static_cast<int>(cases.size()));

    testing::internal::CaptureStderr();  // "Buffer full!" for every misfit
    const int differences = run_everywhere(cases);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(errors.size(), std::string("Buffer full!\n").size() * misfits * kThreads * kRounds)
        << "one \"Buffer full!\" per failed encoding";
}

// Standard output of the whole process, as a file, while `work` runs.
template <typename Work>
std::string capture_stdout(Work work) {
    std::fflush(stdout);
    FILE *file = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(file), 1);
    work();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(file);
    for (int ch; (ch = std::fgetc(file)) != EOF;) text += static_cast<char>(ch);
    std::fclose(file);
    return text;
}

TEST_F(Concurrency, ExhaustionWarningPrintedOncePerProcess) {
    // In a fresh process no decoder has run out of input yet: 8 threads that
    // all run out at once still print the warning exactly once.
    EXPECT_IN_FRESH_PROCESS([] {
        const std::string text = capture_stdout([] {
            const std::vector<Case> cases = make_cases();
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&cases, t] {
                    for (int round = 0; round < 4; ++round)
                        for (const Case &c : cases) {
                            uint8_t *out = nullptr;
                            const uint8_t one_byte = static_cast<uint8_t>(t + round);
                            if (V_DecodeABIC(&one_byte, 1, &out, 4, c.width, c.height, c.bilevel) == StatusOk)
                                vxTrackAdopt(1, out, __LINE__, kHere);
                            if (out != nullptr) vxFreeOutput(out, __LINE__, kHere);
                        }
                });
            for (std::thread &thread : threads) thread.join();
        });
        return text == "bytestring_get: buffer exhausted, assuming 0\n" && vxTrackLiveCount() == 0;
    });
}

}  // namespace
