// Parsing --shard I/N.
#include "program/commands/shard.h"

#include <charconv>
#include <string_view>

namespace abic_tool {

bool parse_shard(const std::string &text, Shard &shard, std::string &why) {
    const std::string_view all(text);
    const size_t slash = all.find('/');
    auto number = [](std::string_view part, size_t &value) {
        // from_chars stops at the first character that is no digit, so the end pointer must be
        // checked to refuse "3x"; a sign or an overflowing number is refused too.
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        return !part.empty() && result.ec == std::errc() && result.ptr == part.data() + part.size();
    };
    // Parsed into a local first, so the caller's shard keeps its value when the text is refused.
    Shard parsed;
    if (slash == std::string_view::npos || !number(all.substr(0, slash), parsed.index) ||
        !number(all.substr(slash + 1), parsed.count) || parsed.count == 0 || parsed.index == 0 ||
        parsed.index > parsed.count) {
        why = "--shard " + text + ": a shard is I/N, the I-th of N, with 1 <= I <= N (as in 3/8)";
        return false;
    }
    shard = parsed;
    return true;
}

}  // namespace abic_tool
