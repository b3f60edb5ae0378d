// The probe's ranking: candidates scored by how much their lines look like the four planes of one image.
#include "libabic/src/abic_probe_rank.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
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
//
// *uniform gets a bit for each quarter whose pixels are all of one colour (bits 0 to 3, from the
// top), and one for each that is all white (bits 4 to 7).
int depth4_likeness(const uint8_t *stream, size_t size, uint32_t width, uint64_t lines, double *likeness,
                    unsigned *uniform) {
    *likeness = 0.0;
    *uniform = 0;
    const uint64_t quarter = lines / 4;
    const size_t columns = width / 8;  // whole bytes only: a last partial byte's padding is always white
    if (quarter == 0 || columns == 0 || size > static_cast<size_t>(INT32_MAX)) return ABIC_OK;
    const auto last_mask = static_cast<uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
    bool all_clear[4] = {true, true, true, true}, all_full[4] = {true, true, true, true};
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
        const size_t q = static_cast<size_t>(l / quarter);
        for (size_t c = 0; c < ring.line_bytes; ++c) {
            const uint8_t mask = c + 1 == ring.line_bytes ? last_mask : 0xFF;
            all_clear[q] = all_clear[q] && (line[c] & mask) == 0;
            all_full[q] = all_full[q] && (line[c] & mask) == mask;
        }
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
    for (unsigned q = 0; q < 4; ++q)
        *uniform |= (all_clear[q] || all_full[q] ? 1u << q : 0u) | (all_clear[q] ? 1u << (q + 4) : 0u);
    return ABIC_OK;
}

// A bilevel reading W x 4H with the shape of a page (as tall as wide to twice as tall, as paper is):
// its 16-level reading W x H is then as likely a picture as the other is a page.
bool page_shaped(uint32_t width, uint64_t lines) { return lines >= width / 2 && lines <= 2 * uint64_t{width}; }

// Likeness scores closer to one half than this do not choose between the two readings.
constexpr double kUndecided = 0.1;

}  // namespace

bool degenerate_shape(uint32_t width, uint64_t height) {
    if (width <= 2 || height == 0) return true;
    const uint64_t longer = std::max<uint64_t>(width, height), shorter = std::min<uint64_t>(width, height);
    return longer > kMostAspect * shorter;
}

int rank(const uint8_t *stream, size_t size, abic_candidate *candidates, size_t count) {
    struct Scored {
        uint32_t width;
        uint64_t lines;
        double likeness;
        unsigned uniform;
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
        unsigned uniform = 0;
        if (known != done.end()) {
            likeness = known->likeness;
            uniform = known->uniform;
        } else {
            if (const int status = depth4_likeness(stream, size, c.width, lines, &likeness, &uniform);
                status != ABIC_OK)
                return status;
            done.push_back(Scored{c.width, lines, likeness, uniform});
        }
        // By what the readings hold: a bilevel W x 4H reading whose lower three quarters are each
        // of one colour (blank, or all four quarters uniform) is the planes of a 16-level image,
        // a bilevel page stored at 16 levels or a flat shade. That stays open only when the bilevel
        // reading has a page's shape and its top quarter holds something (a page with a few lines
        // at its top), or when all four are black. Otherwise the likeness of the quarters decides, unless it is near a
        // half.
        bool open = false;
        // (An all-white stream is every shape of its pixel count alike: it keeps the bilevel reading first.)
        const bool blank = (uniform >> 4) == 0xFu;
        if (lines % 4 == 0 && (uniform & 0xEu) == 0xEu && !blank) {
            likeness = 1.0;
            // All four black is a black page as much as a flat shade.
            const bool all_black = (uniform & 0xFFu) == 0x0Fu;
            open = all_black || ((uniform & 1u) == 0 && page_shaped(c.width, lines));
        } else if (lines % 4 == 0 && lines >= 4) {
            open = likeness > 0.5 - kUndecided && likeness < 0.5 + kUndecided;
        }
        c.score = c.depth == 4 ? likeness : 1.0 - likeness;
        c.flags = 0;
        if (degenerate_shape(c.width, c.height)) c.flags |= ABIC_CANDIDATE_DEGENERATE;
        if (open) {
            // Only when the other reading is listed too.
            const int other = c.depth == 4 ? 1 : 4;
            const uint32_t other_height = other == 4 ? static_cast<uint32_t>(lines / 4) : static_cast<uint32_t>(lines);
            for (size_t j = 0; j < count; ++j)
                if (candidates[j].width == c.width && candidates[j].depth == other &&
                    candidates[j].height == other_height && candidates[j].trailing == c.trailing)
                    c.flags |= ABIC_CANDIDATE_AMBIGUOUS;
        }
    }
    // Padded candidates: a width's decode that goes on into the padding may match again at later
    // line counts (zeros decode as decisions that add nothing), and a width whose decode is noise
    // may match where junk follows by coincidence. So each width counts by its earliest match, and
    // the widths by how many stream bits a pixel that match takes: an image's lines compress,
    // noise does not.
    auto plane_lines = [](const abic_candidate &c) { return uint64_t{c.height} * (c.depth == 4 ? 4 : 1); };
    std::vector<std::pair<uint32_t, double>> width_bits;  // a padded width's bits a pixel, at its earliest match
    for (size_t i = 0; i < count; ++i) {
        const abic_candidate &c = candidates[i];
        if (c.trailing == 0) continue;
        const double bits = 8.0 * static_cast<double>(size - c.trailing) /
                            (static_cast<double>(c.width) * static_cast<double>(plane_lines(c)));
        auto known = std::find_if(width_bits.begin(), width_bits.end(),
                                  [&](const std::pair<uint32_t, double> &w) { return w.first == c.width; });
        if (known == width_bits.end()) width_bits.emplace_back(c.width, bits);
        else known->second = std::max(known->second, bits);  // the earliest match has the most bits a pixel
    }
    auto bits_of = [&](uint32_t width) {
        for (const auto &w : width_bits)
            if (w.first == width) return w.second;
        return 0.0;
    };
    std::stable_sort(candidates, candidates + count, [&](const abic_candidate &x, const abic_candidate &y) {
        const bool x_odd = (x.flags & ABIC_CANDIDATE_DEGENERATE) != 0,
                   y_odd = (y.flags & ABIC_CANDIDATE_DEGENERATE) != 0;
        if (x_odd != y_odd) return y_odd;                                    // plausible shapes first
        if ((x.trailing != 0) != (y.trailing != 0)) return x.trailing == 0;  // exact streams first
        if (x.trailing != 0 && x.width != y.width && bits_of(x.width) != bits_of(y.width))
            return bits_of(x.width) < bits_of(y.width);
        if (x.trailing != 0 && plane_lines(x) != plane_lines(y)) return plane_lines(x) < plane_lines(y);
        if (x.score != y.score) return x.score > y.score;
        if (x.depth != y.depth) return x.depth < y.depth;  // bilevel pages are the commoner
        if (x.width != y.width) return order_place(x.width) < order_place(y.width);
        return x.height < y.height;
    });
    return ABIC_OK;
}

}  // namespace abic_library::probe
