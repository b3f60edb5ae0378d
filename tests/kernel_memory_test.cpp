// Tracked memory: locations, leaks, 0-byte blocks, resizing, the hand-over and its misuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel_support.h"
#include "vxcore/vxcore.h"

namespace {

using kernel_test::info_of;
using kernel_test::kHere;
using KernelMemory = kernel_test::KernelTest;

// Checks the tracker's record of each block: its size, kind, state and the place it was taken,
// from allocation through resizing and hand-over to the free. Output blocks go from held to
// released to adopted, while scratch blocks are only taken and freed. Live counts are compared
// with baseline_, since blocks may already be live when a test starts. Line numbers are ordinary
// arguments, so tests pass made-up ones and look for them in records and messages. Misuse is
// reported and counted rather than carried out, so most tests end by requiring a count of 0.
TEST_F(KernelMemory, TracksEachBlockWithKindStateAndLocation) {
    void *scratch = vxAllocScratch(10, 1, 11, kHere);
    void *zeroed = vxAllocScratchZeroed(20, 1, 22, kHere);
    void *output = vxAllocOutput(30, 1, 33, kHere);
    ASSERT_NE(scratch, nullptr);
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(vxTrackLiveCount(), baseline_ + 3);

    struct Expected {
        void *block;
        uint64_t size;
        int32_t kind;
        int32_t line;
    };
    for (const Expected &want : {Expected{scratch, 10, kVxScratch, 11}, Expected{zeroed, 20, kVxScratch, 22},
                                 Expected{output, 30, kVxOutput, 33}}) {
        auto info = info_of(want.block);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->size, want.size);
        EXPECT_EQ(info->kind, want.kind);
        EXPECT_EQ(info->state, kVxHeld);
        EXPECT_EQ(info->line, want.line);
        EXPECT_EQ(info->file, kHere);
    }

    // Oldest first, after the blocks that were live before the test; a short
    // list still gives the full count.
    std::vector<VxBlockInfo> all(static_cast<size_t>(baseline_) + 3);
    ASSERT_EQ(vxTrackLiveBlocks(all.data(), baseline_ + 3), baseline_ + 3);
    EXPECT_EQ(all[static_cast<size_t>(baseline_)].block, scratch);
    EXPECT_EQ(all[static_cast<size_t>(baseline_) + 1].block, zeroed);
    EXPECT_EQ(all[static_cast<size_t>(baseline_) + 2].block, output);
    VxBlockInfo first[1] = {};
    EXPECT_EQ(vxTrackLiveBlocks(first, 1), baseline_ + 3);
    EXPECT_EQ(first[0].block, all[0].block);
    // With no room and no array, the call serves just to ask for the count.
    EXPECT_EQ(vxTrackLiveBlocks(nullptr, 0), baseline_ + 3);

    vxFreeScratch(scratch, 12, kHere);
    vxFreeScratch(zeroed, 23, kHere);
    vxFreeOutput(output, 34, kHere);
    // A freed block no longer has a live record to look up.
    EXPECT_FALSE(info_of(output).has_value());
    EXPECT_EQ(vxTrackMisuseCount(), 0);
}

TEST_F(KernelMemory, ZeroedBlocksAreZeroEvenWhenMemoryIsReused) {
    constexpr size_t kSize = 1 << 16;
    for (int round = 0; round < 4; ++round) {
        // Filling a block of the same size and freeing it just before the zeroed request makes it
        // likely that the same memory comes back dirty. Several rounds add to the chance.
        auto *dirty = static_cast<uint8_t *>(vxAllocScratch(kSize, 1, __LINE__, kHere));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, kSize);
        vxFreeScratch(dirty, __LINE__, kHere);
        auto *clean = static_cast<uint8_t *>(vxAllocScratchZeroed(kSize, 1, __LINE__, kHere));
        ASSERT_NE(clean, nullptr);
        std::vector<uint8_t> zeros(kSize, 0);
        EXPECT_EQ(std::memcmp(clean, zeros.data(), kSize), 0);
        vxFreeScratch(clean, __LINE__, kHere);
    }
}

TEST_F(KernelMemory, LeakIsReportedWithItsLocation) {
    void *leaked = vxAllocOutput(48, 1, 4242, kHere);
    ASSERT_NE(leaked, nullptr);
    // Only the report runs while standard error is captured, so the text searched below comes from
    // it alone.
    testing::internal::CaptureStderr();
    int32_t reported = vxTrackReport();
    std::string text = testing::internal::GetCapturedStderr();
    // The report counts all live blocks, including those from before the test.
    EXPECT_EQ(reported, baseline_ + 1);
    EXPECT_NE(text.find("output block"), std::string::npos) << text;
    EXPECT_NE(text.find("48 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("taken at tests\\kernel:4242"), std::string::npos) << text;
    vxFreeOutput(leaked, __LINE__, kHere);
}

TEST_F(KernelMemory, ZeroByteRequestsGetBlocksOfTheirOwn) {
    void *a = vxAllocScratch(0, 1, __LINE__, kHere);
    void *b = vxAllocScratchZeroed(0, 1, __LINE__, kHere);
    void *c = vxAllocOutput(0, 1, __LINE__, kHere);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    // Records are looked up by address, so even empty blocks must not share one while they are
    // live.
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    EXPECT_EQ(info_of(c)->size, 0u);

    // Resizing to nothing keeps a block too; it is not a free.
    void *d = vxAllocOutput(64, 1, __LINE__, kHere);
    ASSERT_NE(d, nullptr);
    // Unlike C's realloc, where a size of 0 may free the block, this must return a live block that
    // the caller still has to free.
    void *e = vxReallocOutput(d, 0, __LINE__, kHere);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(info_of(e).has_value());
    EXPECT_EQ(info_of(e)->size, 0u);

    vxFreeScratch(a, __LINE__, kHere);
    vxFreeScratch(b, __LINE__, kHere);
    vxFreeOutput(c, __LINE__, kHere);
    vxFreeOutput(e, __LINE__, kHere);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
}

TEST_F(KernelMemory, SizesNoMachineGivesAreRefused) {
    // The sizes run from 2 TiB to the largest 64-bit value, where adding even one byte for
    // bookkeeping would wrap round to a small number.
    for (uint64_t size : {uint64_t{1} << 41, uint64_t{1} << 46, uint64_t{1} << 63, ~uint64_t{0}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(vxAllocScratch(size, 1, __LINE__, kHere), nullptr);
        EXPECT_EQ(vxAllocScratchZeroed(size, 1, __LINE__, kHere), nullptr);
        EXPECT_EQ(vxAllocOutput(size, 1, __LINE__, kHere), nullptr);
    }
    // A refused request leaves no record and is not a misuse.
    EXPECT_EQ(vxTrackLiveCount(), baseline_);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
}

TEST_F(KernelMemory, ResizeKeepsContentsStateAndTracking) {
    auto *block = static_cast<uint8_t *>(vxAllocOutput(16, 1, 70, kHere));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i + 1);
    // Takes the block through the hand-over first, so that the state check after the resize can
    // tell a kept state from a fresh one, which would be held.
    vxTrackRelease(1, block, 71, kHere);
    vxTrackAdopt(1, block, 72, kHere);

    // Growing from 16 bytes to 1 MiB makes a move to another address likely, so the contents and
    // the record both have to follow the block.
    auto *grown = static_cast<uint8_t *>(vxReallocOutput(block, 1 << 20, 73, kHere));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    auto info = info_of(grown);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, uint64_t{1} << 20);
    EXPECT_EQ(info->kind, kVxOutput);
    EXPECT_EQ(info->state, kVxAdopted);
    EXPECT_EQ(info->line, 73);
    EXPECT_EQ(vxTrackLiveCount(), baseline_ + 1);  // the old address is no longer a block

    auto *shrunk = static_cast<uint8_t *>(vxReallocOutput(grown, 8, 74, kHere));
    ASSERT_NE(shrunk, nullptr);
    // Only the first 8 bytes still belong to the block after shrinking.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(shrunk[i], i + 1);
    vxFreeOutput(shrunk, 75, kHere);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
}

TEST_F(KernelMemory, FailedResizeKeepsTheOldBlockAndItsRecord) {
    auto *block = static_cast<uint8_t *>(vxAllocOutput(32, 1, 80, kHere));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5C, 32);
    // Two ways to fail are tried on the same block: an injected fault, then a size that is refused
    // without one. The fault is cleared in between so that the second failure is due to the size
    // alone.
    vxFaultSet(kVxFaultMemory, 1, 0);
    EXPECT_EQ(vxReallocOutput(block, 64, 81, kHere), nullptr);  // injected failure
    vxFaultClear();
    EXPECT_EQ(vxReallocOutput(block, uint64_t{1} << 50, 82, kHere), nullptr);  // too large
    auto info = info_of(block);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, 32u);
    // Still the line of the first allocation: a failed resize must not touch the record, unlike a
    // successful one.
    EXPECT_EQ(info->line, 80);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], 0x5C);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
    vxFreeOutput(block, 83, kHere);
}

TEST_F(KernelMemory, HandOverRunsHeldReleasedAdopted) {
    void *block = vxAllocOutput(8, 1, __LINE__, kHere);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(info_of(block)->state, kVxHeld);
    // The producer releases and the receiver adopts, in that order. Adopting first, or freeing
    // between the two steps, is a misuse.
    vxTrackRelease(1, block, __LINE__, kHere);
    EXPECT_EQ(info_of(block)->state, kVxReleased);
    vxTrackAdopt(1, block, __LINE__, kHere);
    EXPECT_EQ(info_of(block)->state, kVxAdopted);
    vxFreeOutput(block, __LINE__, kHere);

    // A producer may free a block it still holds, e.g. on a failure path.
    void *own = vxAllocOutput(8, 1, __LINE__, kHere);
    ASSERT_NE(own, nullptr);
    vxFreeOutput(own, __LINE__, kHere);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
    EXPECT_STREQ(vxTrackLastMisuse(), "");
}

// How a misuse case starts: the block it is given.
enum class Start { Scratch, Held, Released, Adopted, FreedScratch, FreedOutput, Unknown, Null };

struct MisuseCase {
    const char *name;
    Start start;
    const char *operation;  // the call that is misused
    const char *problem;    // what its report says
};

// Three different lines let a message show which place it means: where the block was taken, freed
// or misused.
constexpr int32_t kTakenLine = 500;
constexpr int32_t kFreedLine = 501;
constexpr int32_t kMisuseLine = 777;

// The name picks the call and is also the text the report must contain, so a case needs no
// separate function. A name not listed here would call nothing, and the case would fail for lack
// of a misuse.
void misuse(const char *operation, void *block) {
    std::string name = operation;
    if (name == "vxFreeScratch") vxFreeScratch(block, kMisuseLine, kHere);
    if (name == "vxFreeOutput") vxFreeOutput(block, kMisuseLine, kHere);
    if (name == "vxTrackRelease") vxTrackRelease(1, block, kMisuseLine, kHere);
    if (name == "vxTrackAdopt") vxTrackAdopt(1, block, kMisuseLine, kHere);
    if (name == "vxReallocOutput") {
        // The only one of these calls with a result: a misused resize must also give null.
        EXPECT_EQ(vxReallocOutput(block, 64, kMisuseLine, kHere), nullptr);
    }
}

TEST_F(KernelMemory, EachMisuseIsReportedAndNotCarriedOut) {
    const MisuseCase cases[] = {
        {"adopt without release", Start::Held, "vxTrackAdopt", "adopting a block that was not handed over"},
        {"adopt twice", Start::Adopted, "vxTrackAdopt", "adopted twice"},
        {"release twice", Start::Released, "vxTrackRelease", "handed over twice"},
        {"release after adoption", Start::Adopted, "vxTrackRelease", "handed over twice"},
        {"release a scratch block", Start::Scratch, "vxTrackRelease", "scratch block cannot be handed over"},
        {"adopt a scratch block", Start::Scratch, "vxTrackAdopt", "scratch block cannot be handed over"},
        {"output block freed as scratch", Start::Held, "vxFreeScratch", "output block given to vxFreeScratch"},
        {"adopted block freed as scratch", Start::Adopted, "vxFreeScratch", "output block given to vxFreeScratch"},
        {"scratch block freed as output", Start::Scratch, "vxFreeOutput", "scratch block given to vxFreeOutput"},
        {"double free of scratch", Start::FreedScratch, "vxFreeScratch", "double free"},
        {"double free of output", Start::FreedOutput, "vxFreeOutput", "double free"},
        {"free of an unknown block", Start::Unknown, "vxFreeOutput", "unknown block"},
        {"scratch free of an unknown block", Start::Unknown, "vxFreeScratch", "unknown block"},
        {"adopt an unknown block", Start::Unknown, "vxTrackAdopt", "unknown block"},
        {"release an unknown block", Start::Unknown, "vxTrackRelease", "unknown block"},
        {"adopt a freed block", Start::FreedOutput, "vxTrackAdopt", "already freed"},
        {"free a handed-over block nobody adopted", Start::Released, "vxFreeOutput", "nobody adopted"},
        {"scratch free of null", Start::Null, "vxFreeScratch", "given null"},
        {"output free of null", Start::Null, "vxFreeOutput", "given null"},
        {"adopt null", Start::Null, "vxTrackAdopt", "given null"},
        {"resize an unknown block", Start::Unknown, "vxReallocOutput", "unknown block"},
        {"resize null", Start::Null, "vxReallocOutput", "given null"},
        {"resize a scratch block", Start::Scratch, "vxReallocOutput", "scratch block given to vxReallocOutput"},
    };
    // Its address is valid memory that did not come from the tracker, which makes it an unknown
    // block.
    int not_ours = 0;
    for (const MisuseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a count of 0 and no message, so nothing carries over from the one
        // before.
        vxTrackResetMisuse();
        void *block = nullptr;
        switch (c.start) {
            case Start::Scratch:
            case Start::FreedScratch: block = vxAllocScratch(24, 1, kTakenLine, kHere); break;
            case Start::Held:
            case Start::Released:
            case Start::Adopted:
            case Start::FreedOutput: block = vxAllocOutput(24, 1, kTakenLine, kHere); break;
            case Start::Unknown: block = &not_ours; break;
            case Start::Null: break;
        }
        if (c.start != Start::Unknown && c.start != Start::Null) {
            ASSERT_NE(block, nullptr);
        }
        // An adopted block has to be released first, so both starts pass through here: held, then
        // released, then adopted if the case asks for it.
        if (c.start == Start::Released || c.start == Start::Adopted) vxTrackRelease(1, block, kTakenLine, kHere);
        if (c.start == Start::Adopted) vxTrackAdopt(1, block, kTakenLine, kHere);
        if (c.start == Start::FreedScratch) vxFreeScratch(block, kFreedLine, kHere);
        if (c.start == Start::FreedOutput) vxFreeOutput(block, kFreedLine, kHere);
        // Getting the block into its starting state must not be a misuse itself, or the count of 1
        // below would prove nothing.
        ASSERT_EQ(vxTrackMisuseCount(), 0);
        // Taken after the preparation and just before the misuse, so any difference found later
        // comes from the misuse. It is empty for a freed block.
        std::optional<VxBlockInfo> before = info_of(block);
        int32_t live = vxTrackLiveCount();

        testing::internal::CaptureStderr();
        misuse(c.operation, block);
        std::string printed = testing::internal::GetCapturedStderr();

        EXPECT_EQ(vxTrackMisuseCount(), 1);
        std::string message = vxTrackLastMisuse();
        // The stored message must also be what was printed on standard error.
        EXPECT_NE(printed.find(message), std::string::npos) << printed;
        EXPECT_NE(message.find(c.operation), std::string::npos) << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        EXPECT_NE(message.find("at tests\\kernel:777"), std::string::npos) << message;
        // Unknown and null blocks were never taken from the tracker, so there is no origin to
        // name.
        if (c.start != Start::Unknown && c.start != Start::Null) {
            EXPECT_NE(message.find("taken at tests\\kernel:500"), std::string::npos) << message;
        }
        if (c.start == Start::FreedScratch || c.start == Start::FreedOutput) {
            EXPECT_NE(message.find("freed at tests\\kernel:501"), std::string::npos) << message;
        }

        // Not carried out: the block, if it was one, is exactly as it was.
        EXPECT_EQ(vxTrackLiveCount(), live);
        std::optional<VxBlockInfo> after = info_of(block);
        ASSERT_EQ(after.has_value(), before.has_value());
        if (before) {
            EXPECT_EQ(after->kind, before->kind);
            EXPECT_EQ(after->state, before->state);
            EXPECT_EQ(after->size, before->size);
        }

        // The expected misuse is cleared here so that the last check of the case sees only what
        // giving the block back does.
        vxTrackResetMisuse();
        switch (c.start) {
            case Start::Scratch: vxFreeScratch(block, __LINE__, kHere); break;
            // A released block must be adopted before it is freed, since freeing one nobody
            // adopted is a misuse in its own right.
            case Start::Released: vxTrackAdopt(1, block, __LINE__, kHere); [[fallthrough]];
            case Start::Held:
            case Start::Adopted: vxFreeOutput(block, __LINE__, kHere); break;
            // Freed blocks are already gone, and unknown and null ones were never the tracker's to
            // take back.
            default: break;
        }
        EXPECT_EQ(vxTrackMisuseCount(), 0) << "the block could not be given back after the misuse";
    }
}

TEST_F(KernelMemory, MisuseCountAccumulatesAndResets) {
    int not_ours = 0;
    vxFreeScratch(&not_ours, 1, kHere);
    vxFreeOutput(nullptr, 2, kHere);
    EXPECT_EQ(vxTrackMisuseCount(), 2);
    // The text kept is that of the latest misuse, the null free, not of the unknown block before
    // it.
    EXPECT_NE(std::string(vxTrackLastMisuse()).find("given null"), std::string::npos);
    vxTrackResetMisuse();
    EXPECT_EQ(vxTrackMisuseCount(), 0);
    EXPECT_STREQ(vxTrackLastMisuse(), "");
}

TEST_F(KernelMemory, ThreadsShareOneConsistentTracker) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 0 to 63, so empty blocks take part too.
                void *scratch = vxAllocScratch(static_cast<uint64_t>(i % 64), 1, t, kHere);
                void *output = vxAllocOutput(32, 1, t, kHere);
                // A fatal test assertion would merely return from this thread's function, so a
                // failed allocation ends the process instead.
                if (scratch == nullptr || output == nullptr) std::abort();
                // The new size is between 64 and 191 bytes, so the 32-byte block grows in every
                // round while other threads change the same tracker.
                output = vxReallocOutput(output, 64 + static_cast<uint64_t>(i % 128), t, kHere);
                if (output == nullptr) std::abort();
                vxTrackRelease(1, output, t, kHere);
                vxTrackAdopt(1, output, t, kHere);
                vxFreeScratch(scratch, t, kHere);
                vxFreeOutput(output, t, kHere);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    // Each round gives back both its blocks, so after 8 * 2000 rounds the count must be where it
    // began; a lost update would leave it off.
    EXPECT_EQ(vxTrackLiveCount(), baseline_);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
}

}  // namespace
