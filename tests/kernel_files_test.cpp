// Files: open flags and permissions, no truncation, transfers, seek origins, truncate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel_support.h"
#include "vxcore/vxcore.h"

namespace {

using kernel_test::TempDir;

// Exercises the file calls and checks their effect from outside, through standard streams and
// system calls, so that a mistake in the library cannot hide itself. Each test works in a
// temporary directory of its own, usually putting content there, opening it through the library
// and reading the result back. The umask is fixed for the length of a test because it decides the
// permissions of created files. Handles are plain descriptors, which lets tests pass in pipe ends
// and query descriptor flags.
class KernelFiles : public kernel_test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_TRUE(dir_.ok());
        // The umask belongs to the whole process, so the old value is kept for TearDown to
        // restore.
        old_mask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_mask_);
        KernelTest::TearDown();
    }
    static void put(const std::string &path, const std::string &content) {
        // The stream is a temporary that ends with this statement, so the content is flushed and
        // the file closed before the library opens it.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string get(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static mode_t mode_of(const std::string &path) {
        struct stat info {};
        // Keeps only the permission bits. If the file cannot be examined the result is 0, which
        // matches none of the expected modes.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }
    TempDir dir_;
    mode_t old_mask_ = 0;
};

TEST_F(KernelFiles, CreateOnlyWithTheCreateFlag) {
    std::string path = dir_.file("new");
    EXPECT_EQ(vxFileOpen(path.c_str(), kVxOpenReadOnly, kVxPermRead), kVxNoFile);
    EXPECT_EQ(vxFileOpen(path.c_str(), kVxOpenReadWrite, kVxPermWrite), kVxNoFile);
    // The refused opens must not leave an empty file behind either.
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadWrite | kVxOpenCreate, kVxPermWrite);
    ASSERT_NE(file, kVxNoFile);
    EXPECT_EQ(vxFileClose(file), 1);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    // A null path is refused whether or not creation is asked for.
    EXPECT_EQ(vxFileOpen(nullptr, kVxOpenReadOnly, kVxPermRead), kVxNoFile);
    EXPECT_EQ(vxFileOpen(nullptr, kVxOpenReadWrite | kVxOpenCreate, kVxPermWrite), kVxNoFile);
}

TEST_F(KernelFiles, CreatedFilesAreReadableAndWritableOnlyWhenAsked) {
    struct Case {
        const char *name;
        int32_t permission;
        mode_t mode;  // under umask 022
    };
    // The umask clears the write bits of group and others, so 0666 becomes 0644, while 0444 has
    // none of those bits and stays as it is.
    for (const Case &c : {Case{"writable", kVxPermWrite, 0644}, Case{"both", kVxPermWrite | kVxPermRead, 0644},
                          Case{"readonly", kVxPermRead, 0444}}) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file(c.name);
        VxFile file = vxFileOpen(path.c_str(), kVxOpenReadWrite | kVxOpenCreate, c.permission);
        ASSERT_NE(file, kVxNoFile);
        EXPECT_EQ(vxFileWrite(file, "abc", 3), 3u);  // the creating handle writes either way
        EXPECT_EQ(vxFileClose(file), 1);
        EXPECT_EQ(mode_of(path), c.mode);
    }
}

TEST_F(KernelFiles, OpeningNeverTruncates) {
    std::string path = dir_.file("kept");
    put(path, "hello world");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadWrite | kVxOpenCreate, kVxPermWrite);
    ASSERT_NE(file, kVxNoFile);
    // Read back while the handle is open and before anything is written, so a truncating open
    // would show here.
    EXPECT_EQ(get(path), "hello world");
    EXPECT_EQ(vxFileWrite(file, "HE", 2), 2u);  // writes start at byte 0
    EXPECT_EQ(vxFileClose(file), 1);
    EXPECT_EQ(get(path), "HEllo world");
}

TEST_F(KernelFiles, ReadOnlyHandlesRefuseWritesAndTruncation) {
    std::string path = dir_.file("ro");
    put(path, "data");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadOnly, kVxPermRead);
    ASSERT_NE(file, kVxNoFile);
    // Failure is the largest 32-bit value, which stays distinct from 0 and from a short count.
    EXPECT_EQ(vxFileWrite(file, "x", 1), 0xFFFFFFFFu);
    EXPECT_EQ(vxFileTruncate(file, 0), -1);
    EXPECT_EQ(vxFileClose(file), 1);
    EXPECT_EQ(get(path), "data");
}

TEST_F(KernelFiles, ReadsComeBackShortAtTheEnd) {
    std::string path = dir_.file("short");
    put(path, "12345");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadOnly, kVxPermRead);
    ASSERT_NE(file, kVxNoFile);
    char buffer[16] = {};
    EXPECT_EQ(vxFileRead(file, buffer, 10), 5u);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    // At the end of the file a read gives 0 rather than the failure value.
    EXPECT_EQ(vxFileRead(file, buffer, 10), 0u);
    EXPECT_EQ(vxFileClose(file), 1);
}

TEST_F(KernelFiles, TransfersLoopOverPartialPieces) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    constexpr uint32_t kTotal = 1 << 20;  // far more than a pipe holds at once
    std::vector<uint8_t> sent(kTotal);
    // i * 7 alone repeats every 256 bytes; adding i >> 9 shifts the pattern in each 512-byte
    // stretch, so a lost or misplaced piece is noticed. Byte 0 is 0, for example, while byte 512
    // is 1.
    for (uint32_t i = 0; i < kTotal; ++i) sent[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    uint32_t written = 0;
    // Writing needs a thread of its own: the pipe fills long before 1 MiB, and the write can go on
    // only while the other end is being read.
    std::thread writer([&] {
        written = vxFileWrite(ends[1], sent.data(), kTotal);
        // Closing the write end is what lets the last read below return 0; with it open, that read
        // would wait for more data.
        vxFileClose(ends[1]);
    });
    std::vector<uint8_t> received(kTotal + 1);
    uint32_t read = vxFileRead(ends[0], received.data(), kTotal);
    // written is a plain variable set by the other thread, so it may be read only after the join.
    writer.join();
    EXPECT_EQ(written, kTotal);
    ASSERT_EQ(read, kTotal);
    received.resize(kTotal);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(vxFileRead(ends[0], received.data(), 1), 0u);
    EXPECT_EQ(vxFileClose(ends[0]), 1);
}

TEST_F(KernelFiles, SeekFromEachOrigin) {
    std::string path = dir_.file("seek");
    put(path, "0123456789");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadOnly, kVxPermRead);
    ASSERT_NE(file, kVxNoFile);
    char byte = 0;
    EXPECT_EQ(vxFileSeek(file, 3, kVxSeekStart), 3);
    EXPECT_EQ(vxFileRead(file, &byte, 1), 1u);
    EXPECT_EQ(byte, '3');
    // The one-byte read moved the position from 3 to 4, so 2 further on is 6.
    EXPECT_EQ(vxFileSeek(file, 2, kVxSeekCurrent), 6);
    EXPECT_EQ(vxFileSeek(file, -1, kVxSeekCurrent), 5);
    EXPECT_EQ(vxFileSeek(file, -1, kVxSeekEnd), 9);
    EXPECT_EQ(vxFileRead(file, &byte, 1), 1u);
    EXPECT_EQ(byte, '9');
    EXPECT_EQ(vxFileSeek(file, 0, kVxSeekEnd), 10);
    // Seeking past the end of the ten bytes is allowed, even on a read-only handle.
    EXPECT_EQ(vxFileSeek(file, 0x7FFFFFFFLL + 10, kVxSeekStart), 0x7FFFFFFFLL + 10);  // 64-bit positions
    // This would land at 10 - 20 = -10, before the start of the file.
    EXPECT_EQ(vxFileSeek(file, -20, kVxSeekEnd), -1);
    EXPECT_EQ(vxFileSeek(file, 0, 3), -1);
    EXPECT_EQ(vxFileClose(file), 1);
    EXPECT_EQ(vxFileSeek(kVxNoFile, 0, kVxSeekStart), -1);
}

TEST_F(KernelFiles, TruncateSetsTheLength) {
    std::string path = dir_.file("length");
    put(path, "0123456789");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadWrite, kVxPermWrite);
    ASSERT_NE(file, kVxNoFile);
    EXPECT_EQ(vxFileTruncate(file, 4), 1);
    EXPECT_EQ(get(path), "0123");
    EXPECT_EQ(vxFileTruncate(file, 6), 1);
    // Growing fills the new bytes with zeros. The explicit length of 6 is needed because a string
    // built from the literal alone would stop at the first zero.
    EXPECT_EQ(get(path), std::string("0123\0\0", 6));
    EXPECT_EQ(vxFileTruncate(file, -1), -1);
    EXPECT_EQ(vxFileClose(file), 1);
}

TEST_F(KernelFiles, ClosedOrInvalidHandlesFail) {
    std::string path = dir_.file("closed");
    put(path, "x");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadOnly, kVxPermRead);
    ASSERT_NE(file, kVxNoFile);
    EXPECT_EQ(vxFileClose(file), 1);
    // Nothing may open a file between the two closes: the system could hand out the same
    // descriptor number again, and the second close would then succeed on it.
    EXPECT_EQ(vxFileClose(file), -1);
    char byte = 0;
    EXPECT_EQ(vxFileRead(file, &byte, 1), 0xFFFFFFFFu);
    EXPECT_EQ(vxFileClose(kVxNoFile), -1);
    EXPECT_EQ(vxFileRead(kVxNoFile, &byte, 1), 0xFFFFFFFFu);
    EXPECT_EQ(vxFileWrite(kVxNoFile, &byte, 1), 0xFFFFFFFFu);
    EXPECT_EQ(vxFileTruncate(kVxNoFile, 0), -1);
}

TEST_F(KernelFiles, HandlesAreNotInherited) {
    std::string path = dir_.file("cloexec");
    put(path, "x");
    VxFile file = vxFileOpen(path.c_str(), kVxOpenReadOnly, kVxPermRead);
    ASSERT_NE(file, kVxNoFile);
    int flags = ::fcntl(static_cast<int>(file), F_GETFD);
    // With close-on-exec set, a program started from this process does not keep the file open.
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    EXPECT_EQ(vxFileClose(file), 1);
}

}  // namespace
