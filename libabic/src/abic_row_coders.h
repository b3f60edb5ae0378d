// What the row-by-row coders share: the stream bytes a row can move, their blocks, their life cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "abic.h"
#include "libabic/src/abic_options.h"

namespace abic_library {

// What the row decoder's proof shows after finish: it tracks the encoder of the rows it decodes and compares each
// byte that encoder writes with the stream's as it goes.
struct RowProof {
    int64_t encoded;       // the length of the encoding of the rows decoded
    uint64_t common;       // bytes the stream and that encoding start with alike
    bool same;             // the stream starts with the whole encoding
    size_t stream_limit;   // the longest stream of the image (abic_encode_bound)
    int64_t differs_line;  // the plane line during which the first byte unlike the stream's was found, or the lines
    bool finished;         // finish ran; else a row callback stopped the decoder once the stream had run out
};

// ABIC_ERROR_STATE before finish.
[[nodiscard]] int decoder_row_proof(const abic_decoder *decoder, RowProof *proof);

// The most code bits one row of `width` pixels can move, in bytes. A row is `width` decisions;
// after a decision the interval is at least 1 (an LPS of Qe = 1), and it is doubled back to
// 0x1000 at most 12 times, so a decision moves at most 12 code bits. A stream byte carries 8 of
// them, or 7 after an 0xFF (its top bit is the carry slot): ceil(12 * width / 7) bytes hold them.
[[nodiscard]] constexpr size_t row_stream_bound(uint32_t width) {
    return static_cast<size_t>((12 * static_cast<uint64_t>(width) + 6) / 7);
}

// Where a coder object's memory comes from: the caller's allocator (abic_options), or operator new.
struct Memory {
    void *(*alloc)(void *user, size_t size) = nullptr;
    void (*release)(void *user, void *block) = nullptr;
    void *user = nullptr;

    [[nodiscard]] void *take(size_t size) const {
        return alloc != nullptr ? alloc(user, size) : ::operator new(size, std::nothrow);
    }
    void give(void *block) const {
        if (block == nullptr) return;
        if (release != nullptr) release(user, block);
        else ::operator delete(block);
    }
};

// A block of bytes owned by a coder object, zeroed, given back with the object.
class Block {
  public:
    Block() = default;
    ~Block() { memory_.give(data_); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // Takes `size` bytes, zeroed; false when memory runs out.
    [[nodiscard]] bool allocate(const Memory &memory, size_t size) {
        memory_ = memory;
        data_ = static_cast<uint8_t *>(memory.take(size));
        if (data_ == nullptr) return false;
        std::memset(data_, 0, size);
        return true;
    }
    [[nodiscard]] uint8_t *get() const { return data_; }

  private:
    Memory memory_;
    uint8_t *data_ = nullptr;
};

// Blocks of bytes owned by a coder object, added one at a time and given back with the object: a
// table of them that doubles as it fills, so that the blocks themselves never move.
class Chunks {
  public:
    Chunks() = default;
    ~Chunks() {
        for (size_t i = 0; i < count_; ++i) memory_.give(table_[i]);
        memory_.give(table_);
    }
    Chunks(const Chunks &) = delete;
    Chunks &operator=(const Chunks &) = delete;

    // Adds a block of `size` bytes, zeroed; false when memory runs out (nothing is added then).
    [[nodiscard]] bool add(const Memory &memory, size_t size) {
        memory_ = memory;
        if (count_ == capacity_) {
            const size_t grown = capacity_ == 0 ? 16 : 2 * capacity_;
            auto **table = static_cast<uint8_t **>(memory.take(grown * sizeof(uint8_t *)));
            if (table == nullptr) return false;
            if (count_ > 0) std::memcpy(table, table_, count_ * sizeof(uint8_t *));
            memory.give(table_);
            table_ = table;
            capacity_ = grown;
        }
        auto *block = static_cast<uint8_t *>(memory.take(size));
        if (block == nullptr) return false;
        std::memset(block, 0, size);
        table_[count_++] = block;
        return true;
    }
    [[nodiscard]] size_t size() const { return count_; }
    [[nodiscard]] uint8_t *get(size_t i) const { return table_[i]; }

  private:
    Memory memory_;
    uint8_t **table_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

// The allocator that `options` gives a coder object (null options: the library's own); false for
// options that the whole-image calls refuse.
[[nodiscard]] inline bool memory_of(const abic_options *options, Memory *memory) {
    Run run;
    if (options_read(options, &run) != ABIC_OK) return false;
    *memory = Memory{run.alloc, run.release, run.alloc_user};
    return true;
}

// A coder object of type T (a Lifecycle) in memory from `memory`, null when it runs out;
// destroy_object gives it back the same way.
template <typename T>
[[nodiscard]] T *make_object(const Memory &memory) {
    void *place = memory.take(sizeof(T));
    if (place == nullptr) return nullptr;
    T *object = new (place) T;
    object->memory = memory;
    return object;
}
template <typename T>
void destroy_object(T *object) {
    if (object == nullptr) return;
    const Memory memory = object->memory;
    object->~T();
    memory.give(object);
}

// Where a coder object stands. A call refused for a bad argument or for coming out of order
// leaves it as it was; any other error fails it for good.
enum class Phase {
    Open,      // taking rows or bytes
    Failed,    // an error ended the stream; only _free is left
    Finished,  // finish has run
};

struct Lifecycle {
    Phase phase = Phase::Open;
    Memory memory;  // where the object and its blocks come from

    // Ends the object's stream with an error, which is returned.
    [[nodiscard]] int fail(int status) {
        phase = Phase::Failed;
        return status;
    }
};

// What abic_decoder_verdict reads of a decoder beside its public calls: its depth, and the first
// plane line decoded with a byte past the stream's end (the image's plane lines when none was).
[[nodiscard]] int decoder_depth(const abic_decoder *decoder);
[[nodiscard]] uint32_t decoder_ran_out_line(const abic_decoder *decoder);

}  // namespace abic_library
