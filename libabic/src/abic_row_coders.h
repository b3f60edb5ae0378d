// What the row-by-row coders share: the stream bytes a row can move, their blocks, their life cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "abic.h"
#include "libabic/src/abic_options.h"

namespace abic_library {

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

}  // namespace abic_library
