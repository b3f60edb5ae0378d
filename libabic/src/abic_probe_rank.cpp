// The probe's ranking: candidates scored by how much their lines look like the four planes of one image.
#include "libabic/src/abic_probe_rank.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/plane_coder.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_probe_order.h"
#include "libabic/src/abic_probe_scanner.h"

namespace abic_library::probe {
namespace {

// How much the stream's L plane lines at width W look like the four planes of one 16-level image,
// 0 to 1. The planes of one image have their detail in the same places (an edge or a shade shows
// in several planes at once), while the four quarters of a bilevel page are unrelated pieces of
// it. So the lines are cut into quarters, each into blocks of 8 x 8 pixels, and a block is marked
// when it holds both colours. For each pair of quarters the marks that coincide at the same place
// are compared with those that coincide when one map is moved down by half its height: that keeps
// what comes from the layout (margins, columns) and from the amount of detail, and loses what
// comes from the same place. The measure is the gain of the first over the second, as a share of
// what the first could gain, averaged over the pairs.
int depth4_likeness(const uint8_t *stream, size_t size, uint32_t width, uint64_t lines, double *likeness) {
    *likeness = 0.0;
    const uint64_t quarter = lines / 4;
    const size_t columns = width / 8;  // whole bytes only: a last partial byte's padding is always white
    if (quarter == 0 || columns == 0 || size > static_cast<size_t>(INT32_MAX)) return ABIC_OK;
    const size_t rows = static_cast<size_t>((quarter + 7) / 8);
    Ring ring;
    if (!ring.make(width, 2)) return ABIC_ERROR_NO_MEMORY;
    std::vector<uint8_t> marks;  // 4 maps of rows x columns
    std::vector<uint8_t> any_set;
    std::vector<uint8_t> all_set;
    try {
        marks.assign(4 * rows * columns, 0);
        any_set.assign(columns, 0);
        all_set.assign(columns, 0xFF);
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream, static_cast<int32_t>(size), static_cast<int32_t>(width), true);
    for (uint64_t l = 0; l < 4 * quarter; ++l) {
        uint8_t *line = ring.line(l);
        std::memset(line, 0, ring.line_bytes);
        abic::line_decoder_decode(&decoder, line, l > 0 ? ring.line(l - 1) : nullptr);
        const uint64_t y = l % quarter;
        for (size_t c = 0; c < columns; ++c) {
            any_set[c] = static_cast<uint8_t>(any_set[c] | line[c]);
            all_set[c] = static_cast<uint8_t>(all_set[c] & line[c]);
        }
        if (y % 8 == 7 || y == quarter - 1) {
            uint8_t *map =
                marks.data() + (static_cast<size_t>(l / quarter) * rows + static_cast<size_t>(y / 8)) * columns;
            for (size_t c = 0; c < columns; ++c) map[c] = any_set[c] != 0 && all_set[c] != 0xFF ? 1 : 0;
            std::fill(any_set.begin(), any_set.end(), 0);
            std::fill(all_set.begin(), all_set.end(), 0xFF);
        }
    }
    double sum = 0.0;
    int pairs = 0;
    for (size_t a = 0; a < 4; ++a) {
        for (size_t b = a + 1; b < 4; ++b) {
            const uint8_t *first = marks.data() + a * rows * columns;
            const uint8_t *second = marks.data() + b * rows * columns;
            uint64_t in_first = 0, in_second = 0, same = 0, moved = 0;
            for (size_t r = 0; r < rows; ++r) {
                const uint8_t *elsewhere = second + ((r + rows / 2) % rows) * columns;
                for (size_t c = 0; c < columns; ++c) {
                    const uint8_t mark = first[r * columns + c];
                    in_first += mark;
                    in_second += second[r * columns + c];
                    same += mark & second[r * columns + c];
                    moved += mark & elsewhere[c];
                }
            }
            if (in_first == 0 || in_second == 0) continue;  // a map without detail says nothing
            const double most = static_cast<double>(std::min(in_first, in_second));
            const double gain = (static_cast<double>(same) - static_cast<double>(moved)) / most;
            const double room = 1.0 - static_cast<double>(moved) / most;
            sum += room > 0.0 ? std::clamp(gain / room, 0.0, 1.0) : 0.0;
            ++pairs;
        }
    }
    *likeness = pairs > 0 ? sum / pairs : 0.0;
    return ABIC_OK;
}

}  // namespace

int rank(const uint8_t *stream, size_t size, abic_candidate *candidates, size_t count) {
    struct Scored {
        uint32_t width;
        uint64_t lines;
        double likeness;
    };
    std::vector<Scored> done;
    for (size_t i = 0; i < count; ++i) {
        abic_candidate &c = candidates[i];
        Image image{};
        if (const int status = abic_library::image_check(c.width, c.height, c.depth, &image); status != ABIC_OK)
            return status;
        const auto lines = static_cast<uint64_t>(image.lines);
        const auto known = std::find_if(done.begin(), done.end(),
                                        [&](const Scored &s) { return s.width == c.width && s.lines == lines; });
        double likeness = 0.0;
        if (known != done.end()) {
            likeness = known->likeness;
        } else {
            if (const int status = depth4_likeness(stream, size, c.width, lines, &likeness); status != ABIC_OK)
                return status;
            done.push_back(Scored{c.width, lines, likeness});
        }
        c.score = c.depth == 4 ? likeness : 1.0 - likeness;
    }
    std::stable_sort(candidates, candidates + count, [](const abic_candidate &x, const abic_candidate &y) {
        if (x.score != y.score) return x.score > y.score;
        if (x.depth != y.depth) return x.depth < y.depth;  // bilevel pages are the commoner
        if (x.width != y.width) return order_place(x.width) < order_place(y.width);
        return x.height < y.height;
    });
    return ABIC_OK;
}

}  // namespace abic_library::probe
