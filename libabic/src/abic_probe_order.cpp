// The probe's order of widths: the common widths of scanning and fax first, then the others in increasing order.
#include "libabic/src/abic_probe_order.h"

#include <algorithm>
#include <iterator>

namespace abic_library::probe {
namespace {

// The widths of scanning and fax, tried first: fax (1728, and the 2048 and 2432 of B4 and A3), then
// Letter (8.5 in) and A4 (8.27 in) at 300, 200, 600, 400, 150 and 100 dpi, the commonest first.
constexpr uint32_t kCommonWidths[] = {1728, 2048, 2432, 2550, 2480, 1700, 1654, 5100,
                                      4960, 3400, 3307, 1275, 1240, 850,  827};

}  // namespace

WidthOrder::WidthOrder(uint32_t min_width, uint32_t max_width) : min(min_width), max(max_width) {
    for (const uint32_t w : kCommonWidths)
        if (w >= min && w <= max) common.push_back(w);
    sorted = common;
    std::sort(sorted.begin(), sorted.end());
}

uint64_t order_place(uint32_t width) {
    for (size_t i = 0; i < std::size(kCommonWidths); ++i)
        if (kCommonWidths[i] == width) return i;
    return std::size(kCommonWidths) + uint64_t{width};
}

}  // namespace abic_library::probe
