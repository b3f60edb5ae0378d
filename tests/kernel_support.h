// Helpers shared by the kernel tests: a clean tracking and fault state, block look-up, a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vxcore/vxcore.h"

namespace kernel_test {

// The tracking location every kernel test passes.
inline constexpr const wchar_t *kHere = L"tests\\kernel";

// Starts each test with no faults and no misuses, and ends it checking that
// the test gave back every block it took.
class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vxFaultClear();
        vxTrackResetMisuse();
        baseline_ = vxTrackLiveCount();
    }
    void TearDown() override {
        vxFaultClear();
        EXPECT_EQ(vxTrackLiveCount(), baseline_) << "the test left blocks behind";
        vxTrackResetMisuse();
    }
    int32_t baseline_ = 0;
};

// The tracking record of a live block, if it is one.
inline std::optional<VxBlockInfo> info_of(const void *block) {
    std::vector<VxBlockInfo> blocks(static_cast<size_t>(vxTrackLiveCount()) + 64);
    int32_t count = vxTrackLiveBlocks(blocks.data(), static_cast<int32_t>(blocks.size()));
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(blocks.size()); ++i) {
        if (blocks[static_cast<size_t>(i)].block == block) return blocks[static_cast<size_t>(i)];
    }
    return std::nullopt;
}

// A fresh folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vxcore-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] std::string file(const char *name) const { return (path_ / name).string(); }
    [[nodiscard]] bool ok() const { return !path_.empty(); }

  private:
    std::filesystem::path path_;
};

}  // namespace kernel_test
