// PBM, PGM, PPM and PAM files read and written with libnetpbm.
#include <netpbm/pam.h>
#include <netpbm/pbm.h>
#include <netpbm/pgm.h>

#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <vector>

#include "program/formats/image_io.h"

namespace abic_tool {
namespace {

// libnetpbm keeps its error hooks in global state, and reports a bad file
// with pm_error, which ends the process unless a jump buffer is set. Every
// call into it runs under this lock with our jump buffer and message hook.
std::mutex g_netpbm_lock;
std::string g_netpbm_message;

void keep_message(const char *message) { g_netpbm_message = message; }

// Holds the lock and the error hooks for one read or write.
class NetpbmSession {
  public:
    NetpbmSession() : lock_(g_netpbm_lock) {
        g_netpbm_message.clear();
        pm_setusererrormsgfn(keep_message);
    }
    ~NetpbmSession() {
        pm_setjmpbuf(nullptr);
        pm_setusererrormsgfn(nullptr);
    }
    [[nodiscard]] std::string message() const {
        return g_netpbm_message.empty() ? std::string("libnetpbm gave no reason") : g_netpbm_message;
    }

  private:
    std::lock_guard<std::mutex> lock_;
};

// What the reader keeps outside the frame that libnetpbm may jump back to.
struct ReadState {
    struct pam pam;
    std::vector<unsigned char> packed;
    tuple *row = nullptr;
    bool raw_rows = false;  // a raw PBM: its rows are read after the header, out of libnetpbm's lock
    bool size_refused = false;
    std::string why;
    LossySteps lossy;
};

bool is_bilevel(const struct pam &pam) {
    if (PAM_FORMAT_TYPE(pam.format) == PBM_TYPE) return true;
    return pam.maxval == 1 && pam.depth <= 2;  // one channel (and alpha) of black and white
}

// The jump target: C frames of libnetpbm are all that a pm_error skips.
bool read_body(std::FILE *file, uint64_t max_pixels, Raster &image, ReadState *state) {
    std::jmp_buf jump;
    if (setjmp(jump) != 0) return false;
    pm_setjmpbuf(&jump);

    pnm_readpaminit(file, &state->pam, PAM_STRUCT_SIZE(tuple_type));
    struct pam &pam = state->pam;
    const int32_t depth = is_bilevel(pam) ? 1 : 4;
    if (!size_is_codable(static_cast<uint64_t>(pam.width), static_cast<uint64_t>(pam.height), depth, max_pixels,
                         state->why) ||
        !raster_allocate(image, pam.width, pam.height, depth, state->why)) {
        state->size_refused = true;
        return false;
    }
    if (pam.format == RPBM_FORMAT) {
        state->raw_rows = true;
        return true;
    }
    if (PAM_FORMAT_TYPE(pam.format) == PBM_TYPE) {
        // Packed PBM rows are already ours: 1 is black, leftmost pixel in the high bit.
        const int tail_bits = pam.width % 8;
        for (int y = 0; y < pam.height; ++y) {
            uint8_t *row = raster_row(image, y);
            pbm_readpbmrow_packed(file, row, pam.width, pam.format);
            if (tail_bits != 0) row[pam.width / 8] &= static_cast<uint8_t>(0xff << (8 - tail_bits));
        }
        return true;
    }
    state->row = pnm_allocpamrow(&pam);
    const uint32_t maxval = static_cast<uint32_t>(pam.maxval);
    const bool colour = pam.depth >= 3;
    state->lossy.alpha_dropped = pam.depth == 2 || pam.depth >= 4;  // gray or colour, and alpha
    for (int y = 0; y < pam.height; ++y) {
        pnm_readpamrow(&pam, state->row);
        uint8_t *out = raster_row(image, y);
        for (int x = 0; x < pam.width; ++x) {
            const sample *s = state->row[x];
            if (colour && (s[0] != s[1] || s[1] != s[2])) state->lossy.colour_to_gray = true;
            const uint32_t luminance = colour ? luminance_of(s[0], s[1], s[2]) : static_cast<uint32_t>(s[0]);
            put_luminance(out, x, depth, luminance, maxval, state->lossy);
        }
    }
    return true;
}

bool write_body(std::FILE *file, ImageFormat format, const Raster &image, std::vector<unsigned char> &packed,
                std::vector<gray> &grays, tuple *&tuples) {
    std::jmp_buf jump;
    if (setjmp(jump) != 0) return false;
    pm_setjmpbuf(&jump);

    if (format == ImageFormat::Pam) {
        // BLACKANDWHITE: 1 is white; GRAYSCALE: the sample is the level.
        struct pam out {};
        out.size = sizeof out;
        out.len = PAM_STRUCT_SIZE(tuple_type);
        out.file = file;
        out.format = PAM_FORMAT;
        out.plainformat = 0;
        out.width = image.width;
        out.height = image.height;
        out.depth = 1;
        out.maxval = image.depth == 1 ? 1 : 15;
        std::snprintf(out.tuple_type, sizeof out.tuple_type, "%s", image.depth == 1 ? "BLACKANDWHITE" : "GRAYSCALE");
        pnm_writepaminit(&out);
        tuples = pnm_allocpamrow(&out);
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t *row = raster_row(image, y);
            for (int32_t x = 0; x < image.width; ++x)
                tuples[x][0] = image.depth == 1 ? (bit_at(row, x) ? 0 : 1) : nibble_at(row, x);
            pnm_writepamrow(&out, tuples);
        }
        return true;
    }
    if (format == ImageFormat::Pbm || (format == ImageFormat::Pnm && image.depth == 1)) {
        pbm_writepbminit(file, image.width, image.height, 0);
        for (int32_t y = 0; y < image.height; ++y) {
            row_at_depth(image, y, 1, packed.data());
            pbm_writepbmrow_packed(file, packed.data(), image.width, 0);
        }
        return true;
    }
    // 16 levels are maxval 15; black and white are 0 and 255, as netpbm's own tools make them.
    const gray maxval = image.depth == 1 ? 255 : 15;
    pgm_writepgminit(file, image.width, image.height, maxval, 0);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = raster_row(image, y);
        for (int32_t x = 0; x < image.width; ++x)
            grays[static_cast<size_t>(x)] = image.depth == 1 ? (bit_at(row, x) ? 0 : 255) : nibble_at(row, x);
        pgm_writepgmrow(file, grays.data(), image.width, maxval, 0);
    }
    return true;
}

// The rows of a raw PBM, packed as ours are (1 black, the leftmost pixel in
// the high bit), read with no lock: under libnetpbm's they kept a batch's
// threads waiting on one another.
bool read_raw_pbm_rows(std::FILE *file, Raster &image, std::string &why) {
    const size_t row_bytes = (static_cast<size_t>(image.width) + 7) / 8;
    const int tail_bits = image.width % 8;
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t *row = raster_row(image, y);
        if (std::fread(row, 1, row_bytes, file) != row_bytes) {
            why = "is not a valid netpbm file: it ends in row " + std::to_string(y + 1) + " of " +
                  std::to_string(image.height);
            image.bits.clear();
            return false;
        }
        if (tail_bits != 0) row[row_bytes - 1] &= static_cast<uint8_t>(0xff << (8 - tail_bits));
    }
    return true;
}

// Fills the stream's buffer (unless it holds bytes already), so that the
// read happens before libnetpbm's lock is taken rather than under it.
void fill_buffer(std::FILE *file) {
    const int c = std::getc(file);
    if (c != EOF) std::ungetc(c, file);
}

// Skips what follows an image up to the next one; pm_error jumps back here.
bool next_image(std::FILE *file, int *eof) {
    std::jmp_buf jump;
    if (setjmp(jump) != 0) return false;
    pm_setjmpbuf(&jump);
    pnm_nextimage(file, eof);
    return true;
}

}  // namespace

bool netpbm_read(std::FILE *file, uint64_t max_pixels, Raster &image, LossySteps &lossy, std::string &why) {
    ReadState state;
    fill_buffer(file);
    {
        NetpbmSession session;
        const bool ok = read_body(file, max_pixels, image, &state);
        lossy = state.lossy;
        if (state.row != nullptr) pnm_freepamrow(state.row);
        if (!ok) {
            why = state.size_refused ? state.why : "is not a valid netpbm file: " + session.message();
            image.bits.clear();
            return false;
        }
    }
    return !state.raw_rows || read_raw_pbm_rows(file, image, why);
}

bool netpbm_more(std::FILE *file, bool &more, std::string &why) {
    fill_buffer(file);
    NetpbmSession session;
    int eof = 1;
    if (!next_image(file, &eof)) {
        why = "cannot read: " + session.message();
        return false;
    }
    more = eof == 0;
    return true;
}

bool netpbm_write(std::FILE *file, ImageFormat format, const Raster &image, std::string &why) {
    std::vector<unsigned char> packed(aligned_row_bytes(static_cast<uint64_t>(image.width), 4));
    std::vector<gray> grays(static_cast<size_t>(image.width));
    NetpbmSession session;
    tuple *tuples = nullptr;
    const bool ok = write_body(file, format, image, packed, grays, tuples);
    if (tuples != nullptr) pnm_freepamrow(tuples);
    if (!ok) {
        why = "cannot write: " + session.message();
        return false;
    }
    return true;
}

}  // namespace abic_tool
