// Guards that give kernel blocks back on every path.
#pragma once

#include <cstdint>

#include "vxcore/vxcore.h"

namespace abic {

// Every memory call of the module is tracked under this file name.
inline constexpr const wchar_t *kTrackFile = L"Common\\Abic_Codec";

// The line of a guard's caller, for the tracker: a default argument of
// __builtin_LINE() takes the line of the call.
using CallerLine = int32_t;

// A scratch block that lives for one routine.
class ScratchBlock {
  public:
    ScratchBlock() = default;
    ScratchBlock(const ScratchBlock &) = delete;
    ScratchBlock &operator=(const ScratchBlock &) = delete;
    ~ScratchBlock() { reset(); }

    [[nodiscard]] bool allocate(uint64_t size, CallerLine where = __builtin_LINE()) {
        reset();
        line_ = where;
        block_ = static_cast<uint8_t *>(vxAllocScratch(size, 1, line_, kTrackFile));
        return block_ != nullptr;
    }
    [[nodiscard]] bool allocate_zeroed(uint64_t size, CallerLine where = __builtin_LINE()) {
        reset();
        line_ = where;
        block_ = static_cast<uint8_t *>(vxAllocScratchZeroed(size, 1, line_, kTrackFile));
        return block_ != nullptr;
    }
    void reset() {
        if (block_ != nullptr) vxFreeScratch(block_, line_, kTrackFile);
        block_ = nullptr;
    }
    [[nodiscard]] uint8_t *get() const { return block_; }

  private:
    uint8_t *block_ = nullptr;
    int32_t line_ = 0;
};

// A block received from a buffer entry point; freed with vxFreeOutput.
class ReceivedBlock {
  public:
    ReceivedBlock() = default;
    ReceivedBlock(const ReceivedBlock &) = delete;
    ReceivedBlock &operator=(const ReceivedBlock &) = delete;
    ~ReceivedBlock() {
        if (block_ != nullptr) vxFreeOutput(block_, line_, kTrackFile);
    }
    uint8_t **slot() { return &block_; }
    [[nodiscard]] uint8_t *get() const { return block_; }
    // Takes over a block that was handed over with vxTrackRelease.
    void adopt(CallerLine where = __builtin_LINE()) {
        line_ = where;
        if (block_ != nullptr) vxTrackAdopt(1, block_, line_, kTrackFile);
    }
    // Frees the block now, adopted or not, and empties the guard.
    void free(CallerLine where = __builtin_LINE()) {
        if (block_ != nullptr) vxFreeOutput(block_, where, kTrackFile);
        block_ = nullptr;
    }

  private:
    uint8_t *block_ = nullptr;
    int32_t line_ = 0;
};

}  // namespace abic
