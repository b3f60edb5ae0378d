// libabic's search for a lost size: the abic_probe calls, over the probe's parts (abic_probe_*.h).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_probe_blank.h"
#include "libabic/src/abic_probe_match.h"
#include "libabic/src/abic_probe_order.h"
#include "libabic/src/abic_probe_rank.h"
#include "libabic/src/abic_probe_search.h"
#include "libabic/src/abic_probe_white.h"

using abic_library::Image;
using abic_library::probe::blank_pixels;
using abic_library::probe::image_allowed;
using abic_library::probe::probe_one_width;
using abic_library::probe::rank;
using abic_library::probe::Settings;
using abic_library::probe::StopCheck;
using abic_library::probe::WhiteStart;
using abic_library::probe::WidthOrder;

namespace {

// Defined in the reopened namespace at the end, after the extern "C" calls, one of which uses it.
int probe_all(const uint8_t *bytes, size_t size, const abic_probe_options &o, abic_candidate *candidates,
              size_t capacity, abic_probe_result *result);

constexpr uint32_t kDefaultMaxWidth = 16384;
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

// Zero selects the default, both for the option and for the calls that take the limit as an
// argument.
uint64_t pixel_limit(uint64_t max_pixels) { return max_pixels == 0 ? kDefaultMaxPixels : max_pixels; }

// Copies the best `capacity` candidates out, best first.
int hand_out(const uint8_t *stream, size_t size, std::vector<abic_candidate> *found, abic_candidate *candidates,
             size_t capacity, abic_probe_result *result) {
    // Ranking comes first because the lines below rely on its order: the front candidate is the
    // best one, and a short `candidates` array must receive the best ones.
    if (const int status = rank(stream, size, found->data(), found->size()); status != ABIC_OK) return status;
    // The count is of everything found, not of what was copied: with 5 found and a capacity of 2,
    // it says 5 and two are written. A capacity of 0 copies nothing, so `candidates` may then be
    // null.
    result->count = found->size();
    result->ambiguous = !found->empty() && (found->front().flags & ABIC_CANDIDATE_AMBIGUOUS) != 0 ? 1 : 0;
    std::copy_n(found->begin(), std::min(capacity, found->size()), candidates);
    return ABIC_OK;
}

// The start of the stream that an encoder could have written, and where its zeros start.
Settings settings_of(const uint8_t *stream, size_t size, unsigned flags) {
    Settings settings;
    // The flags switch features off, so flags of 0 leave all three on.
    settings.lanes = (flags & ABIC_PROBE_NO_LANES) == 0;
    settings.settled = (flags & ABIC_PROBE_NO_SETTLED) == 0;
    settings.proving = (flags & ABIC_PROBE_NO_PROOF) == 0;
    settings.encodable = static_cast<size_t>(abic_check_bytes(stream, size));
    // One past the last byte that is not zero: 3 for the bytes 7, 0, 9, 0, 0, and 0 for a stream
    // that is empty or all zeros.
    size_t end = size;
    while (end > 0 && stream[end - 1] == 0) --end;
    settings.nonzero_end = end;
    return settings;
}

// False for an empty list as well, so finding nothing and finding only degenerate shapes both lead
// probe_all to its padded search.
bool plausible(const std::vector<abic_candidate> &found) {
    return std::any_of(found.begin(), found.end(), [](const abic_candidate &c) {
        return !abic_library::probe::degenerate_shape(c.width, c.height);
    });
}

// The options as the caller's struct_size has them, the rest at their defaults (zeros).
bool read_options(const abic_probe_options *given, abic_probe_options *options) {
    abic_probe_options_init(options);
    if (given == nullptr) return true;
    if (given->struct_size == 0) return false;
    // A shorter struct leaves the remaining fields at the defaults set above; a longer one is cut
    // to the fields known here. The copy also overwrites struct_size, which is why it is set again
    // afterwards.
    const size_t fits = std::min(given->struct_size, sizeof *options);
    std::memcpy(static_cast<void *>(options), given, fits);
    options->struct_size = sizeof *options;
    return true;
}

// abic_probe_width, with padded encodings or without.
int probe_width(const void *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels, bool padding,
                abic_candidate *candidates, size_t capacity, size_t *count) {
    if (count == nullptr || (stream == nullptr && size != 0) || (candidates == nullptr && capacity != 0))
        return ABIC_ERROR_ARGUMENT;
    if (depth != 0 && depth != 1 && depth != 4) return ABIC_ERROR_ARGUMENT;
    *count = 0;
    Image image{};
    // Only the width can be judged yet, as the height is what the probe looks for; a height and
    // depth of 1 stand in for it.
    if (const int status = abic_library::image_check(width, 1, 1, &image); status != ABIC_OK) return status;
    std::vector<abic_candidate> found;
    const auto *bytes = static_cast<const uint8_t *>(stream);
    const Settings settings = settings_of(bytes, size, 0);
    StopCheck check{};
    check.padding = padding;
    check.encodable = settings.encodable;
    check.nonzero_end = settings.nonzero_end;
    int status = ABIC_OK;
    // No exception may leave through the C calls, so running out of memory becomes a status.
    // *count is still 0 then.
    try {
        status = probe_one_width(bytes, size, width, depth, pixel_limit(max_pixels), check, &found);
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
    if (status != ABIC_OK) return status;
    *count = found.size();
    std::copy_n(found.begin(), std::min(capacity, found.size()), candidates);
    return ABIC_OK;
}

}  // namespace

extern "C" {

ABIC_API void abic_probe_options_init(abic_probe_options *options) {
    if (options == nullptr) return;
    *options = abic_probe_options{};
    options->struct_size = sizeof *options;
}

ABIC_API void abic_probe_result_init(abic_probe_result *result) {
    if (result == nullptr) return;
    *result = abic_probe_result{};
    result->struct_size = sizeof *result;
}

// Returns the full number of widths whatever the capacity, so a caller can pass a null `order`
// first to learn how much room is needed.
ABIC_API size_t abic_probe_order(uint32_t min_width, uint32_t max_width, uint32_t *order, size_t capacity) {
    const WidthOrder widths(min_width == 0 ? 1 : min_width, max_width == 0 ? kDefaultMaxWidth : max_width);
    if (order != nullptr)
        for (size_t i = 0; i < std::min(capacity, widths.size()); ++i) order[i] = widths.at(i);
    return widths.size();
}

ABIC_API int abic_probe_width(const void *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                              abic_candidate *candidates, size_t capacity, size_t *count) {
    return probe_width(stream, size, width, depth, max_pixels, false, candidates, capacity, count);
}

ABIC_API int abic_probe_width_padded(const void *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                                     abic_candidate *candidates, size_t capacity, size_t *count) {
    return probe_width(stream, size, width, depth, max_pixels, true, candidates, capacity, count);
}

// Gives 1 with the pixel count in *pixels, or 0 with *pixels at 0 when the stream is not exactly a
// blank image.
ABIC_API int abic_probe_blank(const void *stream, size_t size, uint64_t max_pixels, uint64_t *pixels) {
    if (pixels == nullptr || (stream == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    try {
        *pixels = blank_pixels(static_cast<const uint8_t *>(stream), size, pixel_limit(max_pixels));
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
    return *pixels != 0 ? 1 : 0;
}

// Works in place on the caller's array.
ABIC_API int abic_probe_rank(const void *stream, size_t size, abic_candidate *candidates, size_t count) {
    if ((stream == nullptr && size != 0) || (candidates == nullptr && count != 0)) return ABIC_ERROR_ARGUMENT;
    try {
        return rank(static_cast<const uint8_t *>(stream), size, candidates, count);
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
}

ABIC_API int abic_probe(const void *stream, size_t size, const abic_probe_options *options, abic_candidate *candidates,
                        size_t capacity, abic_probe_result *result) {
    if (result == nullptr || result->struct_size == 0 || (stream == nullptr && size != 0) ||
        (candidates == nullptr && capacity != 0))
        return ABIC_ERROR_ARGUMENT;
    abic_probe_options o;
    if (!read_options(options, &o)) return ABIC_ERROR_ARGUMENT;
    if (o.depth != 0 && o.depth != 1 && o.depth != 4) return ABIC_ERROR_ARGUMENT;
    abic_probe_result out;
    abic_probe_result_init(&out);
    const int status = probe_all(static_cast<const uint8_t *>(stream), size, o, candidates, capacity, &out);
    // Copied whatever the status, so a stopped or failed probe still reports what it had filled
    // in, and never past the size the caller declared.
    std::memcpy(static_cast<void *>(result), &out, std::min(result->struct_size, sizeof out));
    return status;
}

}  // extern "C"

namespace {

int probe_all(const uint8_t *bytes, size_t size, const abic_probe_options &o, abic_candidate *candidates,
              size_t capacity, abic_probe_result *result) {
    // Widths past the codec's limit (4 * width + 7 below 2^31) cannot be decoded.
    const uint32_t min_width = o.min_width == 0 ? 1 : o.min_width;
    // The cap is 536870910, for which 4 * width + 7 is exactly 2^31 - 1.
    const uint32_t max_width =
        std::min<uint32_t>(o.max_width == 0 ? kDefaultMaxWidth : o.max_width, (INT32_MAX - 7) / 4);
    // This also refuses a minimum above the default maximum: a min_width of 20000 with max_width
    // left at 0 compares with 16384.
    if (min_width > max_width) return ABIC_ERROR_ARGUMENT;
    const uint64_t max_pixels = pixel_limit(o.max_pixels);
    // Both searches share this counter through the pointer in `settings`, so it has to outlive
    // them; it is read once they are done.
    std::atomic<uint64_t> settled_lines{0};
    Settings settings = settings_of(bytes, size, o.flags);
    settings.settled_lines = &settled_lines;
    result->checked_bytes = settings.encodable;
    try {
        const WidthOrder order(min_width, max_width);
        std::vector<abic_candidate> found;
        // An all-white image, or (padding allowed) one that zeros follow: its encoding ends within a
        // few bytes of the last one that is not zero.
        uint64_t white = blank_pixels(bytes, size, max_pixels);
        size_t encoded = size;
        // The whole stream has been tried, so this tries shorter prefixes. None may end before
        // nonzero_end, since padding is zeros only, but the encoding may itself end in a few
        // zeros, hence the steps upward. With nonzero_end at 10, the lengths 10, 11, 12 and so on
        // are tried until one is blank, and `encoded` keeps that length.
        for (size_t n = settings.nonzero_end; white == 0 && o.padding == 0 && n < size &&
                                              n <= settings.nonzero_end + abic_library::probe::kMostZerosEnding;
             ++n) {
            white = blank_pixels(bytes, n, max_pixels);
            encoded = n;
        }
        if (white != 0) {
            // Every width and height of this product encode alike: the common widths stand for them.
            result->blank = 1;
            result->blank_pixels = white;
            for (const uint32_t w : order.common) {
                for (const int d : {1, 4}) {
                    const uint64_t lines = white / w;
                    // `lines` counts plane lines, four to a row at depth 4. For 3200000 white
                    // pixels, a width of 1600 gives 2000 lines: a height of 2000 at depth 1, or
                    // 500 at depth 4. The last field, size - encoded, is the number of padding
                    // zeros.
                    if ((o.depth == 0 || o.depth == d) && white % w == 0 && image_allowed(w, lines, d, encoded))
                        found.push_back(abic_candidate{w, static_cast<uint32_t>(d == 4 ? lines / 4 : lines), d, 0, 0.0,
                                                       size - encoded});
                }
                // Tested after both depths of a width, so `first` can still yield two candidates
                // here.
                if (o.first != 0 && !found.empty()) break;
            }
            return hand_out(bytes, size, &found, candidates, capacity, result);
        }
        bool stopped = false;
        // Exact streams first, every width at once ruled out by a byte no encoder writes; then,
        // when no plausible size is exact, encodings that padding follows (the exact ones again
        // among them).
        WhiteStart white_start;
        // When encodable falls short of the size, some byte could not come from an encoder, so no
        // width can match the whole stream and this search is skipped.
        if (settings.encodable == size) {
            // `settings` keeps a pointer to white_start, which is therefore declared outside this
            // block. If it cannot be made, the search runs without it.
            if (size <= static_cast<size_t>(INT32_MAX) && white_start.make(bytes, size)) settings.white = &white_start;
            const int status =
                abic_library::probe::search_widths(bytes, size, o, max_pixels, order, settings, &found, &stopped);
            if (status != ABIC_OK) return status;
        }
        // A caller's stop ends the work here too, and a nonzero `padding` option keeps to exact
        // streams.
        if (!stopped && o.padding == 0 && !plausible(found)) {
            settings.padding = true;
            settings.white = nullptr;
            // The padded search finds the exact sizes again, so keeping the earlier ones would
            // list them twice.
            found.clear();
            const int status =
                abic_library::probe::search_widths(bytes, size, o, max_pixels, order, settings, &found, &stopped);
            if (status != ABIC_OK) return status;
        }
        result->settled_lines = settled_lines.load();
        // A stopped search still hands out what it found so far, ranked; ABIC_ERROR_STOPPED then
        // takes the place of the ranking's own status.
        const int status = hand_out(bytes, size, &found, candidates, capacity, result);
        return stopped ? ABIC_ERROR_STOPPED : status;
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
}

}  // namespace
