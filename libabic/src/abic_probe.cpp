// libabic's search for a lost size: every width, height and depth whose encoding is exactly a stream.
//
// At a width W the stream is decoded line by line in two lines of memory. A decoder that decodes
// exactly the decisions of a stream takes every byte of it and none past it, so an exact stream of
// L lines leaves the decoder after line L with every byte taken and none invented: those line
// counts are the candidates. The decoder takes up to four bytes ahead of their use, so they are a
// short run of counts, each verified by encoding the decoded lines in step with a second decode
// (three lines of memory): bytes once written by the encoder are final, so the encoding of L lines
// is the bytes written after line L and the flush. A width is ruled out only by a decode that
// reached the stream's end (or first wrote bytes the stream does not have) with no exact match.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/byte_in.h"
#include "core/plane_coder.h"
#include "core/fast.h"
#include "core/lines.h"
#include "core/qcoder_inline.h"
#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_probe.h"
#include "libabic/src/abic_probe_lanes.h"

using abic_library::Image;
using abic_library::LaneHandOver;
using abic_library::ProbeLanes;

namespace {

std::atomic<bool> settled_lines_on{true};
std::atomic<unsigned long long> settled_line_count{0};

constexpr uint32_t kDefaultMaxWidth = 16384;
constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

// The widths of scanning and fax, tried first: fax (1728, and the 2048 and 2432 of B4 and A3), then
// Letter (8.5 in) and A4 (8.27 in) at 300, 200, 600, 400, 150 and 100 dpi, the commonest first.
constexpr uint32_t kCommonWidths[] = {1728, 2048, 2432, 2550, 2480, 1700, 1654, 5100,
                                      4960, 3400, 3307, 1275, 1240, 850,  827};

uint64_t pixel_limit(uint64_t max_pixels) { return max_pixels == 0 ? kDefaultMaxPixels : max_pixels; }

// Asked between lines whether to give up a width (another thread stopped the search).
struct StopCheck {
    const std::atomic<bool> *stop = nullptr;
    const std::atomic<size_t> *first_found = nullptr;  // with `first`: the lowest order index matched so far
    size_t index = 0;                                  // this width's place in the order
    [[nodiscard]] bool now() const {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return true;
        return first_found != nullptr && first_found->load(std::memory_order_relaxed) < index;
    }
};

// A line count L at width W that the stream may be: the image must pass the codec's checks, and
// its stream may not be longer than its planes (the encoder refuses such an image).
bool image_allowed(uint32_t width, uint64_t lines, int depth, size_t size) {
    if (depth == 4 && lines % 4 != 0) return false;
    const uint64_t height = depth == 4 ? lines / 4 : lines;
    Image image{};
    if (height > UINT32_MAX ||
        abic_library::image_check(width, static_cast<uint32_t>(height), depth, &image) != ABIC_OK)
        return false;
    return size <= image.stream_limit;
}

bool any_allowed(uint32_t width, uint64_t lines, int depth, size_t size) {
    return (depth != 4 && image_allowed(width, lines, 1, size)) || (depth != 1 && image_allowed(width, lines, 4, size));
}

// A ring of zeroed lines for line-by-line coding.
struct Ring {
    std::vector<uint8_t> bytes;
    size_t line_bytes = 0;
    size_t count = 0;
    [[nodiscard]] bool make(uint32_t width, size_t lines) {
        line_bytes = (static_cast<size_t>(width) + 7) / 8;
        count = lines;
        try {
            bytes.assign(line_bytes * (lines + 1), 0);  // the last one stays blank
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    [[nodiscard]] uint8_t *line(uint64_t l) { return bytes.data() + (l % count) * line_bytes; }
    [[nodiscard]] const uint8_t *line(uint64_t l) const { return bytes.data() + (l % count) * line_bytes; }
    [[nodiscard]] const uint8_t *blank() const { return bytes.data() + count * line_bytes; }
};

bool is_white(const uint8_t *line, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (line[i] != 0) return false;
    return true;
}

// The stream's lines at one width, decoded one after another in constant memory.
//
// Most wrong widths soon decode noise that runs the stream out, but some settle into lines that
// cost the decoder almost no bits, and their decode would walk towards max_pixels line by line.
// Two such regimes are decoded many lines at a time, exactly:
//   - White lines below two white lines: every pixel is coded in context 0 for as long as it stays
//     white (its neighbours, the wrap at the line ends included, are all white), so k white lines
//     are exactly the decisions of one white line k times as wide. Only narrow lines gain from
//     this (a wide white line is one stretch already), so only they are skipped.
//   - A line that is not white repeated three times, whose every pixel is the more probable
//     symbol of its context, each context in the last state (Qe 1): a further copy codes each
//     pixel as such an MPS, which only takes 1 from C and A and leaves the state as it is. k
//     copies are then exactly the registers' steps of one white line k times as wide in context 0
//     at that state.
// Such a line is decoded on a copy of the decoder, and the copy's registers are kept when it came
// out white and the stream was not used up on the way (so none of the k line counts passed over
// can be a candidate); otherwise the lines are decoded one at a time. The lines skipped at once
// double from 1 while the skips succeed, so that a failed one (whose line decodes noise after its
// first black pixel) costs no more than the lines skipped before it. Passing no line above for a
// white one decodes the same decisions.
enum class Skip { None, White, Repeat };

class LineScanner {
  public:
    static constexpr uint64_t kSkipPixels = 1 << 16;  // the widest line decoded at once
    static constexpr uint32_t kWhiteSkipWidth = 256;  // white lines are skipped up to this width
    static constexpr uint32_t kSettledMinWidth = 16;  // settled lines are computed from this width on
    static constexpr uint64_t kSettledMostWait = 64;  // the most lines not tried as settled after a failed try
    static constexpr size_t kSettledMostMoves = 16;   // contexts a settled line may move to another state

    LineScanner() = default;
    LineScanner(const LineScanner &) = delete;
    LineScanner &operator=(const LineScanner &) = delete;
    ~LineScanner() {
        if (settled_lines_ > 0) settled_line_count.fetch_add(settled_lines_, std::memory_order_relaxed);
    }

    [[nodiscard]] bool start(const uint8_t *stream, size_t size, uint32_t width, size_t lines) {
        width_ = width;
        length_ = static_cast<int32_t>(size);
        if (!ring_.make(width, lines)) return false;
        most_skip_ = width >= 3 ? std::max<uint64_t>(1, kSkipPixels / width) : 0;
        try {
            skip_.assign(most_skip_ > 0 ? (most_skip_ * width + 7) / 8 : 0, 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        abic::line_decoder_init(&decoder_, stream, length_, static_cast<int32_t>(width), true);
        return true;
    }

    // Goes on from a width's lanes (see abic_probe_lanes.h): the decoder at the start of line
    // `from.line`, the line before it not white and not a copy of the one before that.
    void resume(const LaneHandOver *from) {
        decoder_ = from->decoder;
        if (from->line > 0) {
            std::memcpy(ring_.line(from->line - 1), from->above.data(), ring_.line_bytes);
            repeats_ = 1;
        }
    }

    // Decodes line `l` and, when it can, the lines after it up to `most` lines in all. Returns how
    // many lines were decoded, and in *skip how (more than one only by a skip).
    uint64_t next(uint64_t l, uint64_t most, Skip *skip) {
        *skip = Skip::None;
        const int32_t position_before = decoder_.source.position;
        if (most_skip_ > 0 && l >= retry_at_ && l + skip_lines_ <= most) {
            Skip kind = Skip::None;
            if (white_run_ >= 2 && width_ <= kWhiteSkipWidth) kind = Skip::White;
            else if (white_run_ == 0 && repeats_ >= 3 && settled(l)) kind = Skip::Repeat;
            if (kind != Skip::None) {
                const uint64_t lines = skip_lines_;
                slots_moved_ = true;
                if (skip_ahead(kind, l, lines)) {
                    skip_lines_ = std::min(2 * lines, most_skip_);
                    *skip = kind;
                    noise_run_ = 0;
                    return lines;
                }
                retry_at_ = l + lines;  // a pixel of the other kind or the end lies ahead: line by line to there
                skip_lines_ = 1;
            }
        }
        uint8_t *line = ring_.line(l);
        std::memset(line, 0, ring_.line_bytes);
        const uint8_t *above = l > 0 ? ring_.line(l - 1) : nullptr;
        bool settled_now = false;
        if (l >= settled_retry_at_) {
            settled_now = settled_line(above, line);
            if (settled_now) {
                ++settled_lines_;
                settled_wait_ = 1;
            } else if (settled_tried_) {
                // The line had no LPS but a context not at Qe 1, found pixel by pixel (which costs
                // about as much as decoding them): the next ones are tried less often while that
                // goes on. A failed try with the table costs a tenth of a decode, and is not waited on.
                settled_retry_at_ = l + settled_wait_;
                settled_wait_ = std::min<uint64_t>(2 * settled_wait_, kSettledMostWait);
            }
        }
        if (!settled_now) {
            abic::line_decoder_decode(&decoder_, line, white_run_ > 0 ? nullptr : above);
            slots_moved_ = true;
        }
        white_run_ = is_white(line, ring_.line_bytes) ? white_run_ + 1 : 0;
        const bool repeated = above != nullptr && std::memcmp(line, above, ring_.line_bytes) == 0;
        repeats_ = repeated ? repeats_ + 1 : 1;
        if (!repeated) skip_lines_ = 1;
        // Noise takes about a bit of the stream for every pixel or two; a page's own lines, and the
        // settled lines of wrong widths, far less.
        const bool costly = int64_t{decoder_.source.position - position_before} * 8 * 16 >= int64_t{width_};
        noise_run_ =
            white_run_ == 0 && repeats_ == 1 && !settled_now && above != nullptr && costly ? noise_run_ + 1 : 0;
        return 1;
    }

    // Lines in a row just decoded one at a time, none white, none the same as the one above, each
    // taking a bit of the stream for every 16 pixels or more.
    [[nodiscard]] uint64_t noise_run() const { return noise_run_; }

    // The decoder at the start of line l, for the lanes.
    void move_out(uint64_t l, LaneHandOver *to) const {
        to->decoder = decoder_;
        to->line = l;
        to->above.assign(ring_.line(l - 1), ring_.line(l - 1) + ring_.line_bytes);
    }

    [[nodiscard]] const abic::ByteSource &source() const { return decoder_.source; }
    [[nodiscard]] bool used_up() const { return decoder_.source.position == length_; }
    [[nodiscard]] bool ran_out() const { return decoder_.source.invented != 0; }
    [[nodiscard]] Ring &ring() { return ring_; }
    // After a skip of n lines: a white line n lines wide.
    [[nodiscard]] const uint8_t *wide_white_line() const { return skip_.data(); }

  private:
    // Steps of eight settled pixels from the table, from *x on while they fit before `end`, for as
    // long as none holds an LPS or a renormalisation; false when one stopped there. C and A fall by
    // the same sums, so one margin tells both: the most they may fall, min(C, A - 0x1000) on the
    // scale of Qe. A window's two halves of entries (for the pairs of pixels before it) are read
    // before the pair is known, and the pair picks one, off the chain from one step to the next.
    // Everything lives in locals, since a store to the line could be any of the scanner's fields.
    static bool settled_eight(const uint8_t *ext, const uint32_t *table, uint8_t *line, int32_t *x_in,
                              uint32_t *before_in, uint64_t *c_in, uint64_t *a_in, int32_t end) {
        int32_t x = *x_in;
        uint32_t before = *before_in;
        const uint32_t margin_start =
            std::min(static_cast<uint32_t>(*c_in >> 32), static_cast<uint32_t>(*a_in >> 32) - abic::kMinA);
        uint32_t margin = margin_start;
        bool fits = true;
        for (; x + 8 <= end; x += 8) {
            const size_t g = static_cast<size_t>(x) / 8;
            uint32_t bytes4;
            std::memcpy(&bytes4, ext + g, 4);  // the raster above has 4 bytes past the line
            const uint32_t window = __builtin_bswap32(bytes4) >> 14 & 0xFFF;
            uint32_t pick[2][2];  // [pixel x - 2][pixel x - 1]
            std::memcpy(pick, table + 4 * window, sizeof pick);
            const uint32_t entry = pick[before >> 1][before & 1];
            const uint32_t qe = entry >> 8;
            if (qe > margin) {  // an LPS or a renormalisation among them
                fits = false;
                break;
            }
            margin -= qe;
            line[g] = static_cast<uint8_t>(entry);
            before = entry & 3u;
        }
        const uint64_t taken = static_cast<uint64_t>(margin_start - margin) << 32;
        *c_in -= taken;
        *a_in -= taken;
        *x_in = x;
        *before_in = before;
        return fits;
    }

    // A settled line: one in which the decoder takes every pixel as the MPS of its context. Its pixels
    // are then the MPS of their contexts, which are read from the line above and the pixels before,
    // eight at a time from a table built for the contexts as they stand, and each MPS only takes its
    // Qe from C and A, so eight of them take the sum of their Qe. Eight are taken at once when C
    // holds that sum (each decision's C is at least its Qe: no LPS) and A stays at 0x1000 or more
    // (no renormalisation); otherwise the rest of the line goes one pixel at a time, through each
    // renormalisation (its doublings with the decoder's own byte input, the context's next state).
    // In the long regimes of wrong widths nearly every context in use is at Qe 1, whose state an
    // MPS leaves as it is, so the table lasts. An LPS gives the line back to the decoder, with the
    // contexts as they were. The registers' steps and the bytes they take are the decoder's own, so
    // the stream's position after the line is the decoder's, and every line count the stream may
    // end at is still seen.
    [[nodiscard]] bool settled_line(const uint8_t *above, uint8_t *line) {
        // Below a white line the decoder takes white stretches whole, faster than this.
        if (!settled_lines_on.load(std::memory_order_relaxed) || above == nullptr || white_run_ > 0 ||
            width_ < kSettledMinWidth)
            return false;
        settled_tried_ = false;
        if (slots_moved_) {
            slots_moved_ = false;
            const bool same = !table_.empty() && std::equal(std::begin(decoder_.slots), std::end(decoder_.slots),
                                                            std::begin(table_slots_));
            if (!same) settled_once_ = false;
            table_fits_ = same;
        }
        if (ext_.empty()) {
            try {
                ext_.resize(ring_.line_bytes + 4);
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        // The line above with the two pixels before it (A[-2], A[-1]: the last two of line L - 2, from
        // the running context) in front, and the first two of this line after it (A[W], A[W + 1]).
        const uint32_t start = decoder_.context;
        const size_t bytes = ring_.line_bytes;
        const auto width = static_cast<int32_t>(width_);
        ext_[0] = static_cast<uint8_t>((start >> 6 & 1) << 1 | (start >> 5 & 1));
        std::memcpy(ext_.data() + 1, above, bytes);
        std::fill(ext_.begin() + static_cast<std::ptrdiff_t>(bytes) + 1, ext_.end(), 0);
        auto above_at = [&](int32_t x) { return static_cast<uint32_t>(abic::pixel_at(ext_.data(), x + 8)); };
        auto wrap_start = [&](uint32_t first_two) {  // pixels 0 and 1 of this line, in bits 1 and 0
            if ((first_two & 2) != 0) abic::set_pixel(ext_.data(), width + 8);
            if ((first_two & 1) != 0) abic::set_pixel(ext_.data(), width + 9);
        };
        abic::ByteSource source = decoder_.source;
        abic::fast::DecoderFeed feed{&source, decoder_.after_ff};
        abic::fast::Decoder d{decoder_.c, decoder_.a, decoder_.bits};
        constexpr uint64_t kMinA = uint64_t{abic::kMinA} << 32;
        uint32_t before = start & 3;  // bit 0: the pixel before, bit 1: the one before that
        int32_t x = 0;
        settled_tried_ = !table_fits_;
        // Contexts moved by a renormalisation, to be put back if an LPS comes after it.
        struct Moved {
            uint32_t context;
            abic::Slot slot;
        };
        Moved moved[kSettledMostMoves];
        size_t moves = 0;
        auto undo = [&] {
            while (moves > 0) {
                --moves;
                decoder_.slots[moved[moves].context] = moved[moves].slot;
            }
            return false;
        };
        while (x < width) {
            int32_t end = width;
            if (table_fits_ && moves == 0 && x + 8 <= width) {
                if (x == 0) {
                    // Then pixels 0 and 1 join the raster above, after its end (read from pixel
                    // width - 2 on, and the line is 16 or more).
                    if (settled_eight(ext_.data(), table_.data(), line, &x, &before, &d.c, &d.a, 8))
                        wrap_start(static_cast<uint32_t>(line[0] >> 6 & 3));
                    else end = 8;
                }
                if (end == width && !settled_eight(ext_.data(), table_.data(), line, &x, &before, &d.c, &d.a, width))
                    end = x + 8;  // these eight one at a time, then the table again
            }
            for (; x < end; ++x) {
                const uint32_t context = (before & 1) | (before >> 1 & 1) << 1 | above_at(x + 2) << 2 |
                                         above_at(x + 1) << 3 | above_at(x) << 4 | above_at(x - 1) << 5 |
                                         above_at(x - 2) << 6;
                abic::Slot &slot = decoder_.slots[context];
                const uint64_t qe = abic::fast::slot_qe_high(slot);
                if (d.c < qe) return undo();  // an LPS
                const auto pixel = abic::fast::slot_mps(slot);
                d.c -= qe;
                d.a -= qe;
                if (d.a < kMinA) {
                    abic::fast::decoder_shift(d, &feed, abic::fast::renorm_count(d.a));
                    const abic::Slot next = abic::fast::slot_after_mps(slot);
                    if (next != slot) {
                        if (moves == kSettledMostMoves) return undo();
                        moved[moves++] = Moved{context, slot};
                        slot = next;
                    }
                }
                if (pixel != 0) abic::set_pixel(line, x);
                before = (before << 1 | pixel) & 3u;
                if (x == 1) wrap_start(before);
            }
        }
        auto pixel = [&](int32_t at) { return static_cast<uint32_t>(abic::pixel_at(line, at)); };
        decoder_.source = source;
        decoder_.c = d.c;
        decoder_.a = d.a;
        decoder_.bits = d.bits;
        decoder_.after_ff = feed.after_ff;
        decoder_.context = pixel(width - 1) | pixel(width - 2) << 1 | pixel(2) << 2 | pixel(1) << 3 | pixel(0) << 4 |
                           above_at(width - 1) << 5 | above_at(width - 2) << 6;
        decoder_.above_white = is_white(line, bytes) ? 1 : 0;
        if (moves > 0) {
            table_fits_ = false;
            settled_once_ = false;
        } else if (!table_fits_) {
            // A second line settled pixel by pixel with the contexts as they were: they may stay so
            // for many more, which the table then computes.
            if (settled_once_) table_fits_ = build_table();
            settled_once_ = true;
        }
        return true;
    }

    // The table of eight settled pixels for the contexts as they are: index A[x - 2 .. x + 9] << 2 |
    // pixel x - 2 << 1 | pixel x - 1 (A[x - 2] in bit 13, A the raster above: the line above,
    // wrapped as the contexts see it), so that one window's four entries lie together; entry:
    // pixels x .. x + 7 in bits 7 .. 0, the sum of their contexts' Qe from bit 8 on. It is made of
    // two steps of four pixels, from a table of those.
    [[nodiscard]] bool build_table() {
        try {
            table_.resize(size_t{4} << 12);
            quarter_.resize(size_t{4} << 8);
        } catch (const std::bad_alloc &) {
            table_.clear();
            return false;
        }
        std::copy(std::begin(decoder_.slots), std::end(decoder_.slots), std::begin(table_slots_));
        // Four pixels: index (pixel x - 2 << 1 | pixel x - 1) << 8 | A[x - 2 .. x + 5]; entry: pixels
        // x .. x + 3 in bits 3 .. 0, the sum of their Qe from bit 4 on.
        for (uint32_t index = 0; index < quarter_.size(); ++index) {
            const uint32_t window = index & 0xFF;
            uint32_t last = index >> 8 & 1, second = index >> 9 & 1, out = 0, qe = 0;
            for (uint32_t j = 0; j < 4; ++j) {
                auto up = [&](uint32_t at) { return window >> (7 - at) & 1; };  // A[x + j + at - 2]
                const uint32_t context =
                    last | second << 1 | up(j + 4) << 2 | up(j + 3) << 3 | up(j + 2) << 4 | up(j + 1) << 5 | up(j) << 6;
                const abic::Slot slot = table_slots_[context];
                qe += abic::fast::slot_qe(slot);
                const uint32_t pixel = abic::fast::slot_mps(slot);
                out |= pixel << (3 - j);
                second = last;
                last = pixel;
            }
            quarter_[index] = qe << 4 | out;
        }
        for (uint32_t index = 0; index < table_.size(); ++index) {
            const uint32_t window = index & 0xFFF;
            const uint32_t first = quarter_[(index >> 12) << 8 | window >> 4];
            const uint32_t second = quarter_[(first & 3) << 8 | (window & 0xFF)];
            table_[(index & 0xFFF) * 4 + (index >> 12)] =
                ((first >> 4) + (second >> 4)) << 8 | (first & 0xF) << 4 | (second & 0xF);
        }
        return true;
    }

    // Whether every pixel of the repeated line l - 1 is the MPS of its context at Qe 1. With every
    // line the same, the raster repeats every `width` pixels, so the template reads the line
    // itself at x - 2 .. x + 2, wrapping at its ends as the raster does.
    [[nodiscard]] bool settled(uint64_t l) const {
        const uint8_t *line = ring_.line(l - 1);
        const auto width = static_cast<int32_t>(width_);
        auto at = [&](int32_t x) { return abic::pixel_at(line, ((x % width) + width) % width); };
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t context =
                static_cast<uint32_t>(at(x - 1) | at(x - 2) << 1 | at(x + 2) << 2 | at(x + 1) << 3 | at(x) << 4 |
                                      at(x - 1) << 5 | at(x - 2) << 6);
            const abic::Slot slot = decoder_.slots[context];
            if ((slot >> 32) != 1 || static_cast<uint32_t>(slot & 1) != static_cast<uint32_t>(at(x))) return false;
        }
        return true;
    }

    bool skip_ahead(Skip kind, uint64_t l, uint64_t lines) {
        abic::LineDecoder ahead = decoder_;
        ahead.width = static_cast<int32_t>(lines * width_);
        ahead.context = 0;
        if (kind == Skip::Repeat) ahead.slots[0] = abic::step_slot(abic::kStates - 1, 0);
        const size_t bytes = (lines * width_ + 7) / 8;
        std::fill_n(skip_.begin(), bytes, 0);
        abic::line_decoder_decode(&ahead, skip_.data(), nullptr);
        if (ahead.source.invented != 0 || ahead.source.position >= length_ || !is_white(skip_.data(), bytes))
            return false;
        if (kind == Skip::White) {
            ahead.width = static_cast<int32_t>(width_);
            decoder_ = ahead;
            std::fill(ring_.bytes.begin(), ring_.bytes.end(), 0);  // every line before the next is white
            return true;
        }
        // The registers moved; the contexts and the running context stay as they were.
        decoder_.source = ahead.source;
        decoder_.c = ahead.c;
        decoder_.a = ahead.a;
        decoder_.bits = ahead.bits;
        decoder_.after_ff = ahead.after_ff;
        const uint8_t *line = ring_.line(l - 1);
        for (size_t i = 0; i < ring_.count; ++i)
            if (ring_.line(i) != line) std::memcpy(ring_.line(i), line, ring_.line_bytes);
        return true;
    }

    abic::LineDecoder decoder_{};
    Ring ring_;
    std::vector<uint8_t> skip_;
    uint32_t width_ = 0;
    int32_t length_ = 0;
    uint64_t most_skip_ = 0;   // the most lines skipped at once; 0: none (lines narrower than 3)
    uint64_t skip_lines_ = 1;  // lines the next skip takes
    uint64_t white_run_ = 0;   // white lines just decoded
    uint64_t repeats_ = 0;     // copies of the last line just decoded
    uint64_t noise_run_ = 0;   // lines of noise just decoded (see noise_run)
    uint64_t retry_at_ = 0;
    std::vector<uint32_t> table_;  // settled pixels, eight at a time (see build_table); empty until needed
    abic::Slot table_slots_[abic::kContexts] = {};  // the contexts that table_ was built for
    bool slots_moved_ = true;        // the decoder may have changed its contexts since the table was checked
    uint64_t settled_lines_ = 0;     // lines computed as settled
    uint64_t settled_retry_at_ = 0;  // the next line tried as a settled one
    uint64_t settled_wait_ = 1;      // lines to wait after the next failed try
    bool settled_tried_ = false;     // the last try read pixels one at a time
    bool settled_once_ = false;      // a line was settled pixel by pixel since the contexts last moved
    bool table_fits_ = false;        // table_ holds the contexts as they are
    std::vector<uint32_t> quarter_;  // build_table's steps of four pixels
    std::vector<uint8_t> ext_;       // the raster above a settled line
};

// The line counts after which every byte of the stream was taken and none invented: first > last
// when there are none.
struct CandidateRun {
    uint64_t first = 1;
    uint64_t last = 0;
};

// Lines of noise in a row after which a width moves to the lanes, and the most times it may.
constexpr uint64_t kNoiseToLanes = 2;
constexpr unsigned kMostMovesToLanes = 4;

// The most lines decoded at a width: plane lines stay within the codec's sizes (line_bytes * lines
// below 2^31), and the pixels within max_pixels.
uint64_t most_lines_at(uint32_t width, uint64_t max_pixels) {
    return std::min<uint64_t>(INT32_MAX / ((static_cast<uint64_t>(width) + 7) / 8), max_pixels / width);
}

// Decodes at `width` until the decoder invents a byte, or passes `max_pixels` or the codec's sizes;
// from the first line, or from where the lanes gave the width back.
//
// With `lanes`, a width whose lines have turned to noise far from the stream's end moves to them:
// *lanes holds the decoder at the start of the next line, run is empty (no line count was a
// candidate yet: the stream's end is ahead) and *moved is true.
int find_run(const uint8_t *stream, size_t size, uint32_t width, uint64_t max_pixels, const StopCheck &stop,
             const LaneHandOver *from, CandidateRun *run, LaneHandOver *lanes = nullptr, bool *moved = nullptr) {
    *run = CandidateRun{};
    LineScanner scanner;
    if (!scanner.start(stream, size, width, 2)) return ABIC_ERROR_NO_MEMORY;
    const uint64_t most_lines = most_lines_at(width, max_pixels);
    uint64_t start = 0;
    if (from != nullptr) {
        scanner.resume(from);
        start = from->line;
        if (start > 0 && !scanner.ran_out() && scanner.used_up()) run->first = run->last = start;
    }
    uint64_t checked = start;
    for (uint64_t l = start; l < most_lines && !scanner.ran_out();) {
        if (l >= checked + 64) {
            if (stop.now()) return ABIC_ERROR_STOPPED;
            checked = l;
        }
        Skip skip = Skip::None;
        l += scanner.next(l, most_lines, &skip);
        if (!scanner.ran_out() && scanner.used_up()) {
            if (run->first > run->last) run->first = l;
            run->last = l;
        }
        if (lanes != nullptr && scanner.noise_run() >= kNoiseToLanes && l + 2 < most_lines &&
            static_cast<int64_t>(size) - scanner.source().position >= 64 &&
            (from == nullptr || from->moves < kMostMovesToLanes)) {
            lanes->moves = from != nullptr ? from->moves : 0;
            scanner.move_out(l, lanes);
            *moved = true;
            return ABIC_OK;
        }
    }
    return ABIC_OK;
}

// The exact matches among the run's line counts, by decoding again with an encoder in step.
int match_run(const uint8_t *stream, size_t size, uint32_t width, int depth, const CandidateRun &run,
              const StopCheck &stop, std::vector<abic_candidate> *found) {
    LineScanner scanner;
    if (!scanner.start(stream, size, width, 3)) return ABIC_ERROR_NO_MEMORY;
    Ring &ring = scanner.ring();
    // A line writes at most 12 bits a pixel (an LPS of Qe 1); more than the rest of the stream
    // ends the search, so the sink never needs more than either, plus the flush.
    std::vector<uint8_t> sink;
    sink.resize(std::min<size_t>(size, 2 * (width + LineScanner::kSkipPixels)) + 16);
    abic::PlaneEncoder encoder;
    abic::plane_encoder_init(&encoder, static_cast<int32_t>(width), sink.data(), static_cast<int32_t>(sink.size()));
    encoder.sink.quiet = 1;
    size_t matched = 0;  // stream bytes the encoder has written so far, all equal
    uint64_t checked = 0;
    for (uint64_t l = 0; l < run.last;) {
        if (l >= checked + 64) {
            if (stop.now()) return ABIC_ERROR_STOPPED;
            checked = l;
        }
        // (Lines narrower than 3 pixels have contexts of their own and are never skipped.)
        Skip skip = Skip::None;
        const uint64_t lines = scanner.next(l, run.last, &skip);
        int coded = abic::PlaneOk;
        if (skip != Skip::None) {
            // The lines as the one wide white line they code alike (see LineScanner), below white ones.
            const uint8_t *white = scanner.wide_white_line();
            const abic::EncoderSlot white_slot = encoder.slots[0];
            if (skip == Skip::Repeat) encoder.slots[0] = abic::encoder_slot(abic::kStates - 1, 0);
            encoder.width = static_cast<int32_t>(lines * width);
            coded = abic::abic_encode_line(&encoder, white, white, white);
            encoder.width = static_cast<int32_t>(width);
            encoder.slots[0] = skip == Skip::Repeat ? white_slot : encoder.slots[0];
        } else {
            const uint8_t *above = l > 0 ? ring.line(l - 1) : ring.blank();
            coded = abic::abic_encode_line(&encoder, ring.line(l), above, l > 1 ? ring.line(l - 2) : ring.blank());
        }
        if (coded == abic::PlaneNoMemory) return ABIC_ERROR_NO_MEMORY;
        l += lines;
        const auto written = static_cast<size_t>(encoder.sink.length);
        if (encoder.sink.full != 0 || written > size - matched ||
            std::memcmp(sink.data(), stream + matched, written) != 0)
            return ABIC_OK;  // no longer count can match either
        matched += written;
        encoder.sink.length = 0;  // written bytes are final: the sink starts again
        if (l < run.first || !any_allowed(width, l, depth, size)) continue;
        // The flush on a copy of the coder, into the emptied sink.
        abic::ByteSink tail = encoder.sink;
        abic::QEncoder coder = encoder.coder;
        coder.sink = &tail;
        abic::qcoder_flush(&coder);
        const auto flushed = static_cast<size_t>(tail.length);
        if (tail.full != 0 || flushed != size - matched || std::memcmp(sink.data(), stream + matched, flushed) != 0)
            continue;
        for (const int d : {1, 4}) {
            if ((depth == 0 || depth == d) && image_allowed(width, l, d, size))
                found->push_back(abic_candidate{width, static_cast<uint32_t>(d == 4 ? l / 4 : l), d, 0.0});
        }
    }
    return ABIC_OK;
}

int probe_one_width(const uint8_t *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                    const StopCheck &stop, std::vector<abic_candidate> *found, const LaneHandOver *from = nullptr,
                    LaneHandOver *lanes = nullptr, bool *moved = nullptr) {
    // A stream is at least two bytes, and never longer than the planes (below 2^31 bytes).
    if (size < 2 || size > static_cast<size_t>(INT32_MAX)) return ABIC_OK;
    if (from != nullptr && from->ran_out) return ABIC_OK;  // no line count of it is a candidate
    CandidateRun run;
    if (const int status = find_run(stream, size, width, max_pixels, stop, from, &run, lanes, moved);
        status != ABIC_OK || (moved != nullptr && *moved))
        return status;
    // Few line counts of the run may be images: the planes must hold the stream.
    while (run.first <= run.last && !any_allowed(width, run.first, depth, size)) ++run.first;
    if (run.first > run.last) return ABIC_OK;
    try {
        return match_run(stream, size, width, depth, run, stop, found);
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
}

// ---- Blank pages ----------------------------------------------------------------------------

// An all-white image codes every pixel as white under context 0 whatever its width. Its
// decoder, given exactly those decisions, has taken the whole stream and holds C = 0 (the flush
// writes every bit of the encoder's lower bound), so the first pixel decoded black is where it
// ends: the white run is decoded in bulk in one context up to there, then encoded and compared.
bool white_run_encodes(const uint8_t *stream, size_t size, uint64_t pixels) {
    std::vector<uint8_t> out(size);
    abic::ByteSink sink{out.data(), static_cast<int32_t>(size), 0, 0, 1};
    abic::QEncoder coder;
    abic::qcoder_init_encoder(&coder, &sink);
    abic::ContextState context{0, 0};
    uint64_t left = pixels;
    while (left > 0 && sink.full == 0) {
        const uint32_t q = abic::kQe[context.state];
        const uint64_t to_renorm = (coder.a - abic::kMinA) / q + 1;
        const auto take = static_cast<uint32_t>(std::min(left, to_renorm));
        coder.c = static_cast<int32_t>(static_cast<uint32_t>(coder.c) + take * q);
        coder.a = static_cast<uint16_t>(coder.a - take * q);
        left -= take;
        if (coder.a < abic::kMinA) {
            do {
                abic::renorm_shift_inline(&coder);
            } while (coder.a < abic::kMinA);
            abic::adapt_context(&context, true);
        }
    }
    abic::qcoder_flush(&coder);
    return sink.full == 0 && static_cast<size_t>(sink.length) == size && std::memcmp(out.data(), stream, size) == 0;
}

// The white run's length when the stream is exactly an all-white image, else 0.
uint64_t blank_pixels(const uint8_t *stream, size_t size, uint64_t max_pixels) {
    if (size < 2 || size > static_cast<size_t>(INT32_MAX)) return 0;
    const auto length = static_cast<int32_t>(size);
    abic::ByteSource source = abic::byte_source(stream, length, true);
    abic::QDecoder decoder;
    abic::qcoder_init_decoder(&decoder, &source);
    abic::ContextState context{0, 0};
    uint64_t white = 0;
    while (source.invented == 0 && white <= max_pixels) {
        const uint32_t q = abic::kQe[context.state];
        if (decoder.c < q) break;  // the next pixel is black
        // MPS decisions before C falls below Qe, and before the next renormalisation.
        const uint32_t before_black = decoder.c / q;
        const uint32_t to_renorm = (decoder.a - abic::kMinA) / q + 1;
        if (before_black < to_renorm) {
            white += before_black;
            break;
        }
        white += to_renorm;
        decoder.c -= to_renorm * q;
        decoder.a = static_cast<uint16_t>(decoder.a - to_renorm * q);
        do {
            abic::decoder_shift(&decoder);
        } while (decoder.a < abic::kMinA);
        abic::adapt_context(&context, true);
    }
    if (source.invented != 0 || source.position != length || white == 0 || white > max_pixels) return 0;
    return white_run_encodes(stream, size, white) ? white : 0;
}

// ---- Ranking --------------------------------------------------------------------------------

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

// The place of a width in the order of the search (common widths first), for equal scores.
uint64_t order_place(uint32_t width) {
    for (size_t i = 0; i < std::size(kCommonWidths); ++i)
        if (kCommonWidths[i] == width) return i;
    return std::size(kCommonWidths) + uint64_t{width};
}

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

// ---- Order of the widths --------------------------------------------------------------------

// The widths from min to max in the search's order, without storing them.
struct WidthOrder {
    uint32_t min = 1;
    uint32_t max = 0;
    std::vector<uint32_t> common;  // the common widths in range, in their order
    std::vector<uint32_t> sorted;  // the same, ascending

    WidthOrder(uint32_t min_width, uint32_t max_width) : min(min_width), max(max_width) {
        for (const uint32_t w : kCommonWidths)
            if (w >= min && w <= max) common.push_back(w);
        sorted = common;
        std::sort(sorted.begin(), sorted.end());
    }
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

// ---- The search over many widths ------------------------------------------------------------

struct Search {
    Search(const uint8_t *stream_in, size_t size_in, int depth_in, bool first_in, uint64_t max_pixels_in,
           const WidthOrder *order_in, const abic_probe_options *options_in)
        : stream(stream_in),
          size(size_in),
          depth(depth_in),
          first(first_in),
          max_pixels(max_pixels_in),
          order(order_in),
          options(options_in) {}

    const uint8_t *stream;
    size_t size;
    int depth;
    bool first;
    uint64_t max_pixels;
    const WidthOrder *order;
    const abic_probe_options *options;

    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> stop{false};
    std::atomic<size_t> first_found{SIZE_MAX};
    std::mutex lock;  // guards what follows
    std::condition_variable finished;
    std::vector<abic_candidate> found;
    std::vector<size_t> found_at;  // each candidate's place in the order
    int error = ABIC_OK;
    bool user_stopped = false;
    unsigned running = 0;
    std::chrono::steady_clock::time_point reported{};

    void fail(int status) {
        std::lock_guard<std::mutex> guard(lock);
        if (error == ABIC_OK) error = status;
        stop.store(true);
    }

    // The progress callback, at most every 50 ms unless `now`; on the calling thread only. Once the
    // search is over (`last`) its answer no longer matters.
    void report(bool now, bool last = false) {
        if (options->progress == nullptr) return;
        const auto clock = std::chrono::steady_clock::now();
        if (!now && clock - reported < std::chrono::milliseconds(50)) return;
        reported = clock;
        const auto total = static_cast<uint32_t>(std::min<size_t>(order->size(), UINT32_MAX));
        const auto widths_done = static_cast<uint32_t>(std::min<size_t>(done.load(), total));
        if (options->progress(options->user, widths_done, total) != 0 && !last) {
            std::lock_guard<std::mutex> guard(lock);
            user_stopped = true;
            stop.store(true);
        }
    }

    // The next width's place in the order, or false when there is none left or the search stops.
    bool take(size_t *i) {
        *i = next.fetch_add(1);
        return *i < order->size() && !stop.load() && !(first && *i > first_found.load());
    }

    // The search at the width in place i of the order, from its first line or from where the
    // lanes gave it back. With `lanes` and a free lane there, a width whose lines turn to noise
    // goes on in that lane. False when the search must stop.
    bool finish(size_t i, const LaneHandOver *from, std::vector<abic_candidate> *here, bool caller,
                ProbeLanes *lanes = nullptr, int lane = -1, LaneHandOver *moving = nullptr) {
        const StopCheck check{&stop, first ? &first_found : nullptr, i};
        here->clear();
        const uint32_t width = order->at(i);
        // Looking for the first match, the common widths (tried first, one a thread) stay in the
        // scanner: a lane's width shares its thread with the other lanes.
        const bool to_lanes = lanes != nullptr && width >= ProbeLanes::kMinWidth && width <= ProbeLanes::kMaxWidth &&
                              !(first && i < order->common.size());
        bool moved = false;
        const int status = probe_one_width(stream, size, width, depth, max_pixels, check, here, from,
                                           to_lanes ? moving : nullptr, &moved);
        if (status == ABIC_OK && moved) {
            if (lanes->start(lane, most_lines_at(width, max_pixels), i, moving)) return true;
            fail(ABIC_ERROR_NO_MEMORY);
            return false;
        }
        if (status != ABIC_OK && status != ABIC_ERROR_STOPPED) {
            fail(status);
            return false;
        }
        // Stopped: by the caller, or with `first` because a width earlier in the order matched.
        if (status == ABIC_OK && !here->empty()) {
            std::lock_guard<std::mutex> guard(lock);
            found.insert(found.end(), here->begin(), here->end());
            found_at.insert(found_at.end(), here->size(), i);
            size_t seen = first_found.load();
            while (i < seen && !first_found.compare_exchange_weak(seen, i)) {}
        }
        done.fetch_add(1);
        if (caller) report(false);
        return true;
    }

    // Takes widths until there are none left or the search stops; `caller` reports progress.
    void work(bool caller) {
        std::vector<abic_candidate> here;
        if (ProbeLanes::available() && size >= 2 && size <= static_cast<size_t>(INT32_MAX)) {
            work_in_lanes(caller, &here);
            return;
        }
        size_t i = 0;
        while (take(&i) && finish(i, nullptr, &here, caller)) {}
    }

    // The same with a thread's sixteen lanes: each width starts in the scanner, which moves it to a
    // lane once its lines are noise; the lanes give it back where the scanner is faster.
    void work_in_lanes(bool caller, std::vector<abic_candidate> *here) {
        ProbeLanes lanes(stream, size);
        LaneHandOver from;
        LaneHandOver moving;  // a width on its way to a lane
        bool more = true;
        for (;;) {
            for (int lane = lanes.free_lane(); more && lane >= 0; lane = lanes.free_lane()) {
                size_t i = 0;
                if (!take(&i)) {
                    more = false;
                    break;
                }
                if (!finish(i, nullptr, here, caller, &lanes, lane, &moving)) return;
            }
            if (lanes.idle()) break;
            if (stop.load()) return;
            if (first) {
                // Widths after the first match in the order need no more work.
                for (uint32_t m = lanes.busy(); m != 0; m &= m - 1) {
                    const int lane = __builtin_ctz(m);
                    if (lanes.tag(lane) > first_found.load()) {
                        lanes.drop(lane);
                        done.fetch_add(1);
                    }
                }
            }
            for (uint32_t m = lanes.run(); m != 0; m &= m - 1) {
                const int lane = __builtin_ctz(m);
                const size_t i = lanes.tag(lane);
                lanes.hand_over(lane, &from);
                if (!finish(i, &from, here, caller, &lanes, lane, &moving)) return;
            }
            if (caller) report(false);
        }
    }

    void worker() {
        work(false);
        std::lock_guard<std::mutex> guard(lock);
        --running;
        finished.notify_all();
    }

    // Runs the search on `threads` threads of its own (the calling thread meanwhile reports
    // progress), or on the calling thread alone.
    void run(unsigned threads) {
        report(true);  // the search starts: 0 widths done
        if (stop.load()) return;
        std::vector<std::thread> pool;
        if (threads > 1) {
            for (unsigned t = 0; t < threads; ++t) {
                try {
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        ++running;
                    }
                    pool.emplace_back(&Search::worker, this);
                } catch (const std::system_error &) {
                    std::lock_guard<std::mutex> guard(lock);
                    --running;  // fewer threads than asked: the ones there are do the work
                    break;
                }
            }
        }
        if (pool.empty()) {
            work(true);
        } else {
            std::unique_lock<std::mutex> guard(lock);
            while (running > 0) {
                if (!finished.wait_for(guard, std::chrono::milliseconds(50), [&] { return running == 0; })) {
                    guard.unlock();
                    report(false);
                    guard.lock();
                }
            }
        }
        for (std::thread &thread : pool) thread.join();
        if (!user_stopped && error == ABIC_OK) report(true, true);
    }
};

// Copies the best `capacity` candidates out, best first.
int hand_out(const uint8_t *stream, size_t size, std::vector<abic_candidate> *found, abic_candidate *candidates,
             size_t capacity, abic_probe_result *result) {
    if (const int status = rank(stream, size, found->data(), found->size()); status != ABIC_OK) return status;
    result->count = found->size();
    std::copy_n(found->begin(), std::min(capacity, found->size()), candidates);
    return ABIC_OK;
}

}  // namespace

void abic_library::probe_set_settled_lines(bool on) { settled_lines_on.store(on); }

void abic_library::probe_set_lanes(bool on) { ProbeLanes::set_enabled(on); }

bool abic_library::probe_has_lanes() { return ProbeLanes::available(); }

unsigned long long abic_library::probe_settled_line_count() { return settled_line_count.load(); }

std::vector<abic_library::ProbeStep> abic_library::probe_scan(const uint8_t *stream, size_t size, uint32_t width,
                                                              uint64_t most_lines) {
    std::vector<ProbeStep> steps;
    LineScanner scanner;
    if (size > static_cast<size_t>(INT32_MAX) || !scanner.start(stream, size, width, 2)) return steps;
    for (uint64_t l = 0; l < most_lines && !scanner.ran_out();) {
        Skip skip = Skip::None;
        const uint64_t lines = scanner.next(l, most_lines, &skip);
        l += lines;
        const uint8_t *line = skip != Skip::None ? scanner.wide_white_line() : scanner.ring().line(l - 1);
        const size_t bytes = skip == Skip::White ? 0 : scanner.ring().line_bytes;
        uint64_t digest = 14695981039346656037ull;
        for (size_t i = 0; i < bytes; ++i) digest = (digest ^ line[i]) * 1099511628211ull;
        steps.push_back(ProbeStep{lines, digest, scanner.source().position, scanner.source().invented});
    }
    return steps;
}

extern "C" {

ABIC_API size_t abic_probe_order(uint32_t min_width, uint32_t max_width, uint32_t *order, size_t capacity) {
    const WidthOrder widths(min_width == 0 ? 1 : min_width, max_width == 0 ? kDefaultMaxWidth : max_width);
    if (order != nullptr)
        for (size_t i = 0; i < std::min(capacity, widths.size()); ++i) order[i] = widths.at(i);
    return widths.size();
}

ABIC_API int abic_probe_width(const void *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                              abic_candidate *candidates, size_t capacity, size_t *count) {
    if (count == nullptr || (stream == nullptr && size != 0) || (candidates == nullptr && capacity != 0))
        return ABIC_ERROR_ARGUMENT;
    if (depth != 0 && depth != 1 && depth != 4) return ABIC_ERROR_ARGUMENT;
    *count = 0;
    Image image{};
    if (const int status = abic_library::image_check(width, 1, 1, &image); status != ABIC_OK) return status;
    std::vector<abic_candidate> found;
    const int status = probe_one_width(static_cast<const uint8_t *>(stream), size, width, depth,
                                       pixel_limit(max_pixels), StopCheck{}, &found);
    if (status != ABIC_OK) return status;
    *count = found.size();
    std::copy_n(found.begin(), std::min(capacity, found.size()), candidates);
    return ABIC_OK;
}

ABIC_API int abic_probe_blank(const void *stream, size_t size, uint64_t max_pixels, uint64_t *pixels) {
    if (pixels == nullptr || (stream == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    try {
        *pixels = blank_pixels(static_cast<const uint8_t *>(stream), size, pixel_limit(max_pixels));
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
    return *pixels != 0 ? 1 : 0;
}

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
    if (result == nullptr || (stream == nullptr && size != 0) || (candidates == nullptr && capacity != 0))
        return ABIC_ERROR_ARGUMENT;
    const abic_probe_options defaults{};
    const abic_probe_options &o = options != nullptr ? *options : defaults;
    if (o.depth != 0 && o.depth != 1 && o.depth != 4) return ABIC_ERROR_ARGUMENT;
    // Widths past the codec's limit (4 * width + 7 below 2^31) cannot be decoded.
    const uint32_t min_width = o.min_width == 0 ? 1 : o.min_width;
    const uint32_t max_width =
        std::min<uint32_t>(o.max_width == 0 ? kDefaultMaxWidth : o.max_width, (INT32_MAX - 7) / 4);
    if (min_width > max_width) return ABIC_ERROR_ARGUMENT;
    *result = abic_probe_result{};
    const auto *bytes = static_cast<const uint8_t *>(stream);
    const uint64_t max_pixels = pixel_limit(o.max_pixels);
    try {
        const WidthOrder order(min_width, max_width);
        std::vector<abic_candidate> found;
        if (const uint64_t white = blank_pixels(bytes, size, max_pixels); white != 0) {
            // Every width and height of this product encode alike: the common widths stand for them.
            result->blank = 1;
            result->blank_pixels = white;
            for (const uint32_t w : order.common) {
                for (const int d : {1, 4}) {
                    const uint64_t lines = white / w;
                    if ((o.depth == 0 || o.depth == d) && white % w == 0 && image_allowed(w, lines, d, size))
                        found.push_back(abic_candidate{w, static_cast<uint32_t>(d == 4 ? lines / 4 : lines), d, 0.0});
                }
                if (o.first != 0 && !found.empty()) break;
            }
            return hand_out(bytes, size, &found, candidates, capacity, result);
        }
        Search search(bytes, size, o.depth, o.first != 0, max_pixels, &order, &o);
        search.run(static_cast<unsigned>(std::min<size_t>(o.threads, order.size())));
        if (search.error != ABIC_OK) return search.error;
        if (o.first != 0) {
            // The matches at the first width in the order that has any.
            const size_t at = search.first_found.load();
            for (size_t i = 0; i < search.found.size(); ++i)
                if (search.found_at[i] == at) found.push_back(search.found[i]);
        } else {
            found = std::move(search.found);
        }
        const int status = hand_out(bytes, size, &found, candidates, capacity, result);
        return search.user_stopped ? ABIC_ERROR_STOPPED : status;
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
}

}  // extern "C"
