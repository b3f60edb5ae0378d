// The probe's line scanner: a stream's lines at one width in constant memory, easy runs of them many at a time.
#include "libabic/src/abic_probe_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include "core/bits.h"
#include "core/byte_in.h"
#include "core/byte_proof.h"
#include "core/fast.h"
#include "libabic/src/abic_probe_lanes.h"

namespace abic_library::probe {
namespace {

constexpr uint32_t kWhiteSkipWidth = 256;  // white lines are skipped up to this width
constexpr uint32_t kSettledMinWidth = 16;  // settled lines are computed from this width on
constexpr uint64_t kSettledMostWait = 64;  // the most lines not tried as settled after a failed try
constexpr size_t kSettledMostMoves = 16;   // contexts a settled line may move to another state

bool is_white(const uint8_t *line, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (line[i] != 0) return false;
    return true;
}

// Steps of eight settled pixels from the table, from *x on while they fit before `end`, for as
// long as none holds an LPS or a renormalisation; false when one stopped there. C and A fall by
// the same sums, so one margin tells both: the most they may fall, min(C, A - 0x1000) on the
// scale of Qe. A window's two halves of entries (for the pairs of pixels before it) are read
// before the pair is known, and the pair picks one, off the chain from one step to the next.
// Everything lives in locals, since a store to the line could be any of the scanner's fields.
inline bool settled_eight(const uint8_t *ext, const uint32_t *table, uint8_t *line, int32_t *x_in, uint32_t *before_in,
                          uint64_t *c_in, uint64_t *a_in, uint64_t *encoder_c_in, int32_t end) {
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
    *encoder_c_in += taken;  // each MPS adds its Qe to the encoder's C
    *x_in = x;
    *before_in = before;
    return fits;
}

}  // namespace

LineScanner::~LineScanner() {
    if (settled_lines_ > 0 && counted_ != nullptr) counted_->fetch_add(settled_lines_, std::memory_order_relaxed);
}

bool LineScanner::start(const uint8_t *stream, size_t size, uint32_t width, size_t lines) {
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
    abic::line_proof_init(&proof_);
    return true;
}

void LineScanner::decode(abic::LineDecoder *decoder, abic::LineProof *proof, uint8_t *line,
                         const uint8_t *above) const {
    if (proving_) abic::line_decoder_decode_proved(decoder, proof, line, above);
    else abic::line_decoder_decode(decoder, line, above);
}

void LineScanner::resume(const LaneHandOver *from) {
    decoder_ = from->decoder;
    proof_ = from->proof;
    if (from->line > 0) {
        std::memcpy(ring_.line(from->line - 1), from->above.data(), ring_.line_bytes);
        repeats_ = 1;
    }
}

void LineScanner::start_below_white(uint64_t lines, const abic::LineDecoder &decoder, const abic::LineProof &proof) {
    decoder_ = decoder;
    proof_ = proof;
    white_run_ = lines;
    repeats_ = lines;
}

uint64_t LineScanner::next(uint64_t l, uint64_t most, Skip *skip) {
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
        decode(&decoder_, &proof_, line, white_run_ > 0 ? nullptr : above);
        slots_moved_ = true;
    }
    white_run_ = is_white(line, ring_.line_bytes) ? white_run_ + 1 : 0;
    const bool repeated = above != nullptr && std::memcmp(line, above, ring_.line_bytes) == 0;
    repeats_ = repeated ? repeats_ + 1 : 1;
    if (!repeated) skip_lines_ = 1;
    // Noise takes about a bit of the stream for every pixel or two; a page's own lines, and the
    // settled lines of wrong widths, far less.
    const bool costly = int64_t{decoder_.source.position - position_before} * 8 * 16 >= int64_t{width_};
    noise_run_ = white_run_ == 0 && repeats_ == 1 && !settled_now && above != nullptr && costly ? noise_run_ + 1 : 0;
    return 1;
}

void LineScanner::move_out(uint64_t l, LaneHandOver *to) const {
    to->decoder = decoder_;
    to->proof = proof_;
    to->line = l;
    to->above.assign(ring_.line(l - 1), ring_.line(l - 1) + ring_.line_bytes);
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
bool LineScanner::settled_line(const uint8_t *above, uint8_t *line) {
    // Below a white line the decoder takes white stretches whole, faster than this.
    if (!settled_on_ || above == nullptr || white_run_ > 0 || width_ < kSettledMinWidth) return false;
    settled_tried_ = false;
    if (slots_moved_) {
        slots_moved_ = false;
        const bool same = !table_.empty() &&
                          std::equal(std::begin(decoder_.slots), std::end(decoder_.slots), std::begin(table_slots_));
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
    // The encoder of these decisions, when proving: an MPS adds its Qe to its C, and it doubles with the decoder.
    abic::fast::ProofSink proof_sink{source.data, source.length, proof_.written, proof_.first_difference};
    abic::fast::Tracked tracked = abic::fast::tracked_from(proof_.c, proof_.ct);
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
                if (settled_eight(ext_.data(), table_.data(), line, &x, &before, &d.c, &d.a, &tracked.c, 8))
                    wrap_start(static_cast<uint32_t>(line[0] >> 6 & 3));
                else end = 8;
            }
            if (end == width &&
                !settled_eight(ext_.data(), table_.data(), line, &x, &before, &d.c, &d.a, &tracked.c, width))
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
            tracked.c += qe;
            if (d.a < kMinA) {
                const uint32_t count = abic::fast::renorm_count(d.a);
                abic::fast::decoder_shift(d, &feed, count);
                if (proving_) abic::fast::tracked_shift(tracked, &proof_sink, count);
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
    if (proving_) {
        proof_.c = abic::fast::tracked_c(tracked);
        proof_.ct = abic::fast::tracked_ct(tracked);
        proof_.written = proof_sink.written;
        proof_.first_difference = proof_sink.first_difference;
    }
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
bool LineScanner::build_table() {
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
bool LineScanner::settled(uint64_t l) const {
    const uint8_t *line = ring_.line(l - 1);
    const auto width = static_cast<int32_t>(width_);
    auto at = [&](int32_t x) { return abic::pixel_at(line, ((x % width) + width) % width); };
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t context = static_cast<uint32_t>(at(x - 1) | at(x - 2) << 1 | at(x + 2) << 2 | at(x + 1) << 3 |
                                                       at(x) << 4 | at(x - 1) << 5 | at(x - 2) << 6);
        const abic::Slot slot = decoder_.slots[context];
        if ((slot >> 32) != 1 || static_cast<uint32_t>(slot & 1) != static_cast<uint32_t>(at(x))) return false;
    }
    return true;
}

bool LineScanner::skip_ahead(Skip kind, uint64_t l, uint64_t lines) {
    abic::LineDecoder ahead = decoder_;
    abic::LineProof ahead_proof = proof_;
    ahead.width = static_cast<int32_t>(lines * width_);
    ahead.context = 0;
    if (kind == Skip::Repeat) ahead.slots[0] = abic::step_slot(abic::kStates - 1, 0);
    const size_t bytes = (lines * width_ + 7) / 8;
    std::fill_n(skip_.begin(), bytes, 0);
    decode(&ahead, &ahead_proof, skip_.data(), nullptr);
    if (ahead.source.invented != 0 || ahead.source.position >= length_ || !is_white(skip_.data(), bytes)) return false;
    // (A byte of the encoder's that differs on the way stays in the proof, and rules out the lines skipped.)
    proof_ = ahead_proof;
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

}  // namespace abic_library::probe
