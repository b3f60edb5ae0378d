// Known answers and properties of the Q-coder and its byte layer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/qcoder.h"
#include "tests/codec_support.h"

using namespace abic;
using abic_test::Bytes;
using abic_test::hex;

namespace {

// Drives the Q-coder through encode, flush and decode, and compares streams, decisions and adapted
// contexts. One helper codes a list of decisions under a single fresh context into a bounded sink,
// and another decodes a given number of them back. The stream carries no count, so the caller must
// supply it. Further tests cover a sink that is too small, a source that runs out, and many
// contexts interleaved.
struct Encoded {
    Bytes bytes;
    bool full;
};

// Codes the decisions under one fresh context into a sink of `capacity` bytes.
Encoded encode_one_context(const std::vector<int> &decisions, int32_t capacity = 64,
                           ContextState *final_context = nullptr) {
    // The buffer is exactly as large as the sink's capacity, then is trimmed to the length the
    // sink reports.
    Bytes out(static_cast<size_t>(capacity));
    ByteSink sink{out.data(), capacity, 0, 0, 0};
    QEncoder coder{};
    qcoder_init_encoder(&coder, &sink);
    ContextState context{0, 0};
    for (int d : decisions) qcoder_encode(&coder, &context, d);
    // The flush moves the coder's pending bits into the sink, so length and full are read only
    // after it.
    qcoder_flush(&coder);
    if (final_context != nullptr) *final_context = context;
    out.resize(static_cast<size_t>(sink.length));
    return {out, sink.full != 0};
}

std::vector<int> decode_one_context(const Bytes &stream, size_t count) {
    ByteSource source = byte_source(stream.data(), static_cast<int32_t>(stream.size()));
    QDecoder coder{};
    qcoder_init_decoder(&coder, &source);
    ContextState context{0, 0};
    std::vector<int> decisions;
    for (size_t i = 0; i < count; ++i) decisions.push_back(qcoder_decode(&coder, &context));
    // This holds even for zero decisions, where initialising the decoder alone has to take both
    // bytes of "00 00".
    EXPECT_EQ(source.position, source.length) << "a decoder given exactly the decisions takes every byte";
    return decisions;
}

struct KnownAnswer {
    const char *name;
    std::vector<int> decisions;
    const char *stream;
};

// "nothing" and "one LPS" share the stream 00 00, and only the number of decisions asked for tells
// them apart.
std::vector<KnownAnswer> known_answers() {
    return {
        {"nothing", {}, "00 00"},
        {"one MPS", {0}, "AC 10"},
        {"one LPS", {1}, "00 00"},
        {"100 MPS (an 0xFF by the top nine bits)", std::vector<int>(100, 0), "FF 7F E8 6C"},
        {"100 LPS then MPS after the flip", std::vector<int>(100, 1), "AC 0F D4 58"},
        {"carry during the flush", {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, "D3 FF 84 E2 80"},
    };
}

}  // namespace

TEST(Qcoder, KnownAnswersEncodeAndDecode) {
    for (const KnownAnswer &k : known_answers()) {
        SCOPED_TRACE(k.name);
        const Encoded e = encode_one_context(k.decisions);
        EXPECT_FALSE(e.full);
        EXPECT_EQ(hex(e.bytes), k.stream);
        EXPECT_EQ(decode_one_context(e.bytes, k.decisions.size()), k.decisions);
    }
}

// A fresh context expects 0, so coding a 1 is the less probable case: the expected symbol becomes
// 1 while the state stays at 0.
TEST(Qcoder, LpsInStateZeroFlipsTheMps) {
    ContextState context{};
    encode_one_context({1}, 64, &context);
    EXPECT_EQ(context.mps, 1);
    EXPECT_EQ(context.state, 0);
}

TEST(Qcoder, CapacityExactFitSucceedsOneShortFails) {
    const std::vector<int> zeros(100, 0);
    Encoded exact = encode_one_context(zeros, 4);
    EXPECT_FALSE(exact.full);
    EXPECT_EQ(hex(exact.bytes), "FF 7F E8 6C");

    testing::internal::CaptureStderr();
    // The same 100 decisions need four bytes, so with room for three the last one, 6C, is dropped
    // and the sink is marked full.
    Encoded short_by_one = encode_one_context(zeros, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(short_by_one.full);
    EXPECT_EQ(err, "Buffer full!\n") << "printed once, at the first byte that does not fit";
    EXPECT_EQ(hex(short_by_one.bytes), "FF 7F E8") << "nothing past the capacity";
}

TEST(Qcoder, ExhaustedInputReadsZerosAndWarnsOncePerProcess) {
    // A stream whose last byte is 0xFF: the missing byte after it reads as 0
    // and adds no carry, exactly as an explicit 00 would.
    const Bytes cut = {0xD3, 0xFF};
    Bytes padded = cut;
    // 64 bytes are ample for 40 decisions, so this reference decode stays inside its input.
    padded.resize(64, 0x00);
    auto decode = [](const Bytes &stream, size_t count) {
        ByteSource source = byte_source(stream.data(), static_cast<int32_t>(stream.size()));
        QDecoder coder{};
        qcoder_init_decoder(&coder, &source);
        ContextState contexts[2] = {};
        std::vector<int> decisions;
        for (size_t i = 0; i < count; ++i) decisions.push_back(qcoder_decode(&coder, &contexts[i % 2]));
        return decisions;
    };
    const std::vector<int> from_padded = decode(padded, 40);  // never past the end: no warning
    // The warning is printed once per process, and an earlier decode here may have used it up, so
    // the count is only meaningful in a new process.
    EXPECT_IN_FRESH_PROCESS([&] {
        testing::internal::CaptureStdout();
        // Two decoders past the end, each giving the padded stream's decisions.
        const bool first = decode(cut, 40) == from_padded;
        // A second decoder running dry must still decode alike but add no second line to the
        // captured output.
        const bool second = decode(cut, 40) == from_padded;
        return first && second &&
               testing::internal::GetCapturedStdout() == "bytestring_get: buffer exhausted, assuming 0\n";
    });
    EXPECT_EQ(decode(cut, 40), from_padded);
}

TEST(Qcoder, RandomDecisionsUnderManyContextsRoundTrip) {
    std::mt19937 rng(12345);
    // The chances lie on both sides of one half, so at 0.9 the contexts must also learn to expect
    // 1.
    for (double p : {0.001, 0.05, 0.3, 0.5, 0.9}) {
        std::bernoulli_distribution one(p);
        std::uniform_int_distribution<int> pick(0, 7);
        std::vector<int> decisions(20000), which(20000);
        for (size_t i = 0; i < decisions.size(); ++i) {
            which[i] = pick(rng);
            decisions[i] = one(rng) ? 1 : 0;
        }
        // Room for 16 bits per decision, so the sink cannot be what limits this test.
        Bytes out(40000);
        ByteSink sink{out.data(), 40000, 0, 0, 0};
        QEncoder enc{};
        qcoder_init_encoder(&enc, &sink);
        ContextState ectx[8] = {};
        // `which` picks the context on both sides; the decoder must use the same one at each step,
        // or its estimates drift from the encoder's.
        for (size_t i = 0; i < decisions.size(); ++i) qcoder_encode(&enc, &ectx[which[i]], decisions[i]);
        qcoder_flush(&enc);
        ASSERT_EQ(sink.full, 0);

        // The source ends at the bytes written, not at the buffer's end, so the position check
        // below is exact.
        ByteSource source = byte_source(out.data(), sink.length);
        QDecoder dec{};
        qcoder_init_decoder(&dec, &source);
        ContextState dctx[8] = {};
        for (size_t i = 0; i < decisions.size(); ++i)
            ASSERT_EQ(qcoder_decode(&dec, &dctx[which[i]]), decisions[i]) << "p=" << p << " i=" << i;
        EXPECT_EQ(source.position, sink.length);
        // Both sides adapt from the same decisions, so each pair of contexts must finish equal.
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(dctx[c].mps, ectx[c].mps);
            EXPECT_EQ(dctx[c].state, ectx[c].state);
        }
    }
}
