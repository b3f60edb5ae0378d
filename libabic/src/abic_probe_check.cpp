// Which bytes no encoder writes: abic_check_bytes, which rules a stream out for every size at once.
//
// After an 0xFF the encoder writes only 0x00 to 0x8F. From the byte rules (core/qcoder_bytes.h):
// take a byte due at a shift that finds CT at 19, with C = v and A = a before that shift. Every
// shift is a renormalisation's, so a < 0x1000 (the flush's shifts add nothing to C, and C alone
// obeys every bound below). Coding never raises C + A: an MPS moves Qe from A to C, an LPS lowers
// A; a shift doubles both. After a byte the encoder keeps r = v & 0x7FFFFF, so C + A is then
// below 2^23 + 2^12, and 8 shifts later, when the next byte is due, below 2^31 + 2^20.
//   - Plain bytes. C < 2^31 writes the byte v >> 23, anything.
//   - A carry (C >= 2^31) writes 0xFF. Then C < 2^31 + 2^20, so bits 23..30 were 0: C keeps
//     (v - 2^31) + 2^23, with C + A below 2^23 + 2^20. The next byte comes 7 shifts later, with
//     C + A below 2^30 + 2^27 and C at least 2^30: bit 31 clear, bit 30 set, bits 27..29 clear.
//     That byte is 0x80 to 0x8F.
//   - A plain 0xFF (v >> 23 is 0xFF): C keeps r, C + A below 2^23 + 2^12, and 7 shifts later below
//     2^30 + 2^19. Bit 31 is clear, and with bit 30 set bits 19..29 are clear: the next byte is
//     0x00 to 0x7F, or 0x80.
//   - The flush's last byte is C's next byte as it would be due (bits ct + 4 .. ct + 11 after the
//     23 shifts are those that would reach 23..30), so it obeys the same rules.
// So a byte of 0x90 or more after an 0xFF is never an encoder's, and 0xFF is never followed by
// 0xFF. A stream holding one is not an encoding; bytes holding one are padding from there on.
#include <cstring>

#include "abic.h"

extern "C" {

ABIC_API int64_t abic_check_bytes(const void *stream, size_t size) {
    if (stream == nullptr && size != 0) return ABIC_ERROR_ARGUMENT;
    const auto *bytes = static_cast<const uint8_t *>(stream);
    if (size < 2) return static_cast<int64_t>(size);
    const uint8_t *at = bytes;
    const uint8_t *end = bytes + size - 1;  // the last byte has no byte after it
    while (at < end) {
        const void *ff = std::memchr(at, 0xFF, static_cast<size_t>(end - at));
        if (ff == nullptr) break;
        const auto *p = static_cast<const uint8_t *>(ff);
        if (p[1] >= 0x90) return static_cast<int64_t>(p + 1 - bytes);
        at = p + 1;
    }
    return static_cast<int64_t>(size);
}

}  // extern "C"
