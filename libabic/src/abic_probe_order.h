// The probe's order of widths: the common widths of scanning and fax first, then the others in increasing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace abic_library::probe {

// The widths from min to max in the search's order, without storing them.
struct WidthOrder {
    uint32_t min = 1;
    uint32_t max = 0;
    std::vector<uint32_t> common;  // the common widths in range, in their order
    std::vector<uint32_t> sorted;  // the same, ascending

    WidthOrder(uint32_t min_width, uint32_t max_width);
    [[nodiscard]] size_t size() const { return min > max ? 0 : static_cast<size_t>(max - min) + 1; }
    [[nodiscard]] uint32_t at(size_t i) const {
        if (i < common.size()) return common[i];
        // The (i - common)th width of the range that is not a common one.
        uint64_t w = min + static_cast<uint64_t>(i - common.size());
        for (const uint32_t c : sorted) {
            if (c > w) break;
            ++w;
        }
        return static_cast<uint32_t>(w);
    }
};

// The place of a width in the order of the search (common widths first), for equal scores.
[[nodiscard]] uint64_t order_place(uint32_t width);

}  // namespace abic_library::probe
