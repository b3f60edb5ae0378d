// --shard I/N: the share of a manifest's rows that one of N independent workers takes.
#pragma once

#include <cstddef>
#include <string>

namespace abic_tool {

struct Shard {
    size_t index = 1;  // I, from 1
    size_t count = 1;  // N
};

// Whether the row at `row` (from 0, in manifest order) is this shard's:
// rows I, I + N, I + 2N, ... counting from 1.
[[nodiscard]] constexpr bool in_shard(const Shard &shard, size_t row) { return row % shard.count == shard.index - 1; }

// Parses "I/N" with 1 <= I <= N; false with the reason in `why`.
[[nodiscard]] bool parse_shard(const std::string &text, Shard &shard, std::string &why);

}  // namespace abic_tool
