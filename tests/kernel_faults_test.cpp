// Fault injection: which operations each class counts, nth and every-after failures, the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel_support.h"
#include "vxcore/vxcore.h"

namespace {

using kernel_test::kHere;
using kernel_test::TempDir;
using KernelFaults = kernel_test::KernelTest;

// One memory operation: true if it was granted. Any block it got is given back.
struct MemoryOperation {
    const char *name;
    std::function<bool()> attempt;
};

// Pairs each allocating call with the free that matches its kind. The block goes back before the
// attempt returns, so attempts can be repeated freely. Other tests use entry 0 as a plain single
// memory operation.
std::vector<MemoryOperation> memory_operations() {
    return {
        {"vxAllocScratch",
         [] {
             void *b = vxAllocScratch(8, 1, __LINE__, kHere);
             if (b != nullptr) vxFreeScratch(b, __LINE__, kHere);
             return b != nullptr;
         }},
        {"vxAllocScratchZeroed",
         [] {
             void *b = vxAllocScratchZeroed(8, 1, __LINE__, kHere);
             if (b != nullptr) vxFreeScratch(b, __LINE__, kHere);
             return b != nullptr;
         }},
        {"vxAllocOutput",
         [] {
             void *b = vxAllocOutput(8, 1, __LINE__, kHere);
             if (b != nullptr) vxFreeOutput(b, __LINE__, kHere);
             return b != nullptr;
         }},
    };
}

TEST_F(KernelFaults, MemoryFailsTheNthOrEveryOneFromTheNth) {
    for (const MemoryOperation &op : memory_operations()) {
        for (int32_t every_after : {0, 1}) {
            SCOPED_TRACE(std::string(op.name) + (every_after != 0 ? " every after" : " once"));
            // Setting a fault restarts the count, so each pass sees its own five attempts. With
            // nth = 3 the first two are granted and the third refused; the fourth and fifth are
            // granted again only when every_after is 0.
            vxFaultSet(kVxFaultMemory, 3, every_after);
            std::vector<bool> granted;
            for (int i = 0; i < 5; ++i) granted.push_back(op.attempt());
            std::vector<bool> expected = every_after != 0 ? std::vector<bool>{true, true, false, false, false}
                                                          : std::vector<bool>{true, true, false, true, true};
            EXPECT_EQ(granted, expected);
            EXPECT_EQ(vxFaultCount(kVxFaultMemory), 5);
            EXPECT_EQ(vxFaultCount(kVxFaultFile), 0);
        }
    }
    // The last pass leaves every later allocation refused, so the next attempt can succeed only if
    // the clear worked.
    vxFaultClear();
    EXPECT_TRUE(memory_operations()[0].attempt());
}

TEST_F(KernelFaults, ResizeIsCountedAndFailsKeepingTheBlock) {
    void *block = vxAllocOutput(8, 1, __LINE__, kHere);
    ASSERT_NE(block, nullptr);
    // Set after the first allocation, so that one is not counted: the resizes below are operations
    // 1, 2 and 3, and only the second is refused.
    vxFaultSet(kVxFaultMemory, 2, 0);
    void *once = vxReallocOutput(block, 16, __LINE__, kHere);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(vxReallocOutput(once, 32, __LINE__, kHere), nullptr);
    // A refused resize returns null but leaves the old block live and still owned by the caller,
    // which is why it can be resized again below.
    EXPECT_TRUE(kernel_test::info_of(once).has_value());
    void *third = vxReallocOutput(once, 32, __LINE__, kHere);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 3);
    vxFreeOutput(third, __LINE__, kHere);  // frees are not counted
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 3);
    EXPECT_EQ(vxTrackMisuseCount(), 0);
}

TEST_F(KernelFaults, CountsRestartAndNthZeroTurnsFaultsOff) {
    vxFaultSet(kVxFaultMemory, 1, 1);
    EXPECT_FALSE(memory_operations()[0].attempt());
    // nth = 0 wins over the every-after flag: nothing is refused, although the flag alone might
    // suggest that everything is.
    vxFaultSet(kVxFaultMemory, 0, 1);
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(memory_operations()[0].attempt());
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 3);  // counting goes on without faults
    vxFaultClear();
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 0);
}

// Adds a ten-byte file to the base fixture, made through the library before a test sets any fault.
// Tests then reopen it with open_data, which does not pass the create flag. Because vxFaultSet
// restarts the count, the file operations done here do not shift a test's nth.
class KernelFileFaults : public KernelFaults {
  protected:
    void SetUp() override {
        KernelFaults::SetUp();
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.file("data");
        VxFile file = vxFileOpen(path_.c_str(), kVxOpenReadWrite | kVxOpenCreate, kVxPermWrite);
        ASSERT_NE(file, kVxNoFile);
        ASSERT_EQ(vxFileWrite(file, "0123456789", 10), 10u);
        ASSERT_EQ(vxFileClose(file), 1);
    }
    [[nodiscard]] VxFile open_data() const { return vxFileOpen(path_.c_str(), kVxOpenReadWrite, kVxPermWrite); }
    // Asks the system directly, so looking at the length neither adds to the file count nor uses
    // up a pending fault. It gives -1 if the file cannot be examined.
    [[nodiscard]] long long length() const {
        struct stat info {};
        return ::stat(path_.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(KernelFileFaults, OpenSeekAndTruncateFailAsTheKernelWould) {
    // A one-time fault at nth = 1 refuses the first call and lets the same call through when
    // repeated; the seek and truncate checks below use the same pattern.
    vxFaultSet(kVxFaultFile, 1, 0);
    EXPECT_EQ(open_data(), kVxNoFile);
    VxFile file = open_data();
    ASSERT_NE(file, kVxNoFile);

    vxFaultSet(kVxFaultFile, 1, 0);
    EXPECT_EQ(vxFileSeek(file, 4, kVxSeekStart), -1);
    EXPECT_EQ(vxFileSeek(file, 4, kVxSeekStart), 4);
    vxFaultSet(kVxFaultFile, 1, 0);
    EXPECT_EQ(vxFileTruncate(file, 3), -1);
    // The length is unchanged, so the refused truncate did not reach the file.
    EXPECT_EQ(length(), 10);
    EXPECT_EQ(vxFileTruncate(file, 3), 1);
    EXPECT_EQ(length(), 3);
    EXPECT_EQ(vxFaultCount(kVxFaultFile), 2);

    // Close always closes and is not counted.
    vxFaultSet(kVxFaultFile, 1, 1);
    EXPECT_EQ(vxFileClose(file), 1);
    EXPECT_EQ(vxFaultCount(kVxFaultFile), 0);
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 0);
}

TEST_F(KernelFileFaults, ReadAndWriteComeBackOneShortAfterMovingThatMuch) {
    VxFile file = open_data();
    ASSERT_NE(file, kVxNoFile);
    char buffer[10] = {};
    vxFaultSet(kVxFaultFile, 1, 0);
    // The fault takes one byte off the request but really moves the rest: 9 of 10 bytes arrive,
    // buffer[9] keeps its zero, and the position stands at 9.
    EXPECT_EQ(vxFileRead(file, buffer, 10), 9u);
    EXPECT_EQ(std::string(buffer, 9), "012345678");
    EXPECT_EQ(buffer[9], '\0');
    EXPECT_EQ(vxFileSeek(file, 0, kVxSeekCurrent), 9);

    vxFaultSet(kVxFaultFile, 1, 0);
    // The refused seek uses up the fault, and the repeat puts the position at the end of the ten
    // bytes. The short write of 5 out of 6 then gives a length of 10 + 5 = 15.
    ASSERT_EQ(vxFileSeek(file, 10, kVxSeekStart), -1);
    ASSERT_EQ(vxFileSeek(file, 10, kVxSeekStart), 10);
    vxFaultSet(kVxFaultFile, 1, 0);
    EXPECT_EQ(vxFileWrite(file, "abcdef", 6), 5u);
    EXPECT_EQ(length(), 15);

    // Nothing to move can't come back short: it fails outright.
    vxFaultSet(kVxFaultFile, 1, 1);
    EXPECT_EQ(vxFileRead(file, buffer, 0), 0xFFFFFFFFu);
    EXPECT_EQ(vxFileWrite(file, buffer, 0), 0xFFFFFFFFu);
    vxFaultClear();
    // With no fault set, the same empty read succeeds with 0, so callers can tell it from the
    // failure value.
    EXPECT_EQ(vxFileRead(file, buffer, 0), 0u);
    EXPECT_EQ(vxFileClose(file), 1);
}

TEST_F(KernelFileFaults, EveryAfterFailsEachLaterFileOperation) {
    // The open is operation 1 and is granted. The five calls after it all fail, each in its own
    // way: the read and write come back one byte short, the seek and truncate give -1, and the
    // second open gives no file.
    vxFaultSet(kVxFaultFile, 2, 1);
    VxFile file = open_data();
    ASSERT_NE(file, kVxNoFile);
    char buffer[4] = {};
    EXPECT_EQ(vxFileRead(file, buffer, 4), 3u);
    EXPECT_EQ(vxFileWrite(file, "xy", 2), 1u);
    EXPECT_EQ(vxFileSeek(file, 0, kVxSeekEnd), -1);
    EXPECT_EQ(vxFileTruncate(file, 0), -1);
    EXPECT_EQ(vxFileOpen(path_.c_str(), kVxOpenReadOnly, kVxPermRead), kVxNoFile);
    EXPECT_TRUE(memory_operations()[0].attempt());  // the other class is untouched
    EXPECT_EQ(vxFaultCount(kVxFaultFile), 6);
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 1);
    EXPECT_EQ(vxFileClose(file), 1);
}

TEST_F(KernelFaults, CountingHoldsAcrossThreads) {
    constexpr int kThreads = 6;
    constexpr int kEach = 500;
    // The threads make 6 * 500 = 3000 allocations between them, so the 1000th falls in whichever
    // thread gets there. A lost or doubled count would show in the total, and a fault hitting
    // twice in the number refused.
    vxFaultSet(kVxFaultMemory, 1000, 0);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&refused] {
            for (int i = 0; i < kEach; ++i) {
                void *b = vxAllocScratch(16, 1, __LINE__, kHere);
                if (b == nullptr) {
                    ++refused;
                } else {
                    vxFreeScratch(b, __LINE__, kHere);
                }
            }
        });
    }
    // The joins come before the checks, so the totals are final when they are read.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), kThreads * kEach);
    EXPECT_EQ(refused.load(), 1);
}

// The probe prints "ok"/"fail" for three allocations and three opens, then the two counts.
std::string run_probe(const std::string &fault) {
    // The assignment in front of the command sets the variable for the probe alone, not for this
    // process. The fault text stands between single quotes, so it must not contain one. Standard
    // error is merged in so that complaints can be checked too.
    std::string command = "VXCORE_FAULT='" + fault + "' " KERNEL_FAULT_PROBE " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "(probe did not start)";
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    int status = pclose(pipe);
    // A failed probe leaves its status in the text, so an exact comparison fails and shows why.
    if (status != 0) output += "(probe status " + std::to_string(status) + ")";
    return output;
}

// Each case starts a new process, because the variable is read at load time and setting it in this
// one would come too late.
TEST(KernelFaultEnvironment, IsReadWhenTheLibraryLoads) {
    struct Case {
        const char *fault;
        const char *expected;
    };
    // A plain number fails that one operation, and a trailing plus fails it and those after it.
    // The two classes count separately, so "mem:3,file:3" refuses the third of each. Refused
    // operations are counted as well, hence 3 and 3 throughout.
    const Case cases[] = {
        {"mem:2", "ok fail ok | ok ok ok | 3 3\n"},          {"mem:2+", "ok fail fail | ok ok ok | 3 3\n"},
        {"file:1", "ok ok ok | fail ok ok | 3 3\n"},         {"file:2+", "ok ok ok | ok fail fail | 3 3\n"},
        {"mem:3,file:3", "ok ok fail | ok ok fail | 3 3\n"}, {"", "ok ok ok | ok ok ok | 3 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(run_probe(c.fault), c.expected);
    }
    // An item that is not understood is reported but sets no fault, and the probe still runs to
    // its end.
    std::string bad = run_probe("mem:x");
    EXPECT_NE(bad.find("VXCORE_FAULT item \"mem:x\" not understood"), std::string::npos) << bad;
    EXPECT_NE(bad.find("ok ok ok | ok ok ok | 3 3\n"), std::string::npos) << bad;
}

}  // namespace
