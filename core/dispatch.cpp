// Processor dispatch: each entry point of the fast plane coder runs the bmi build where the processor has LZCNT, BMI1
// and BMI2.
#include <cstdint>

#include "core/plane_coder.h"
#include "core/fast.h"

#if ABIC_BMI_BUILD
#include <cpuid.h>
#endif

namespace abic {

// True only if all three instruction sets are reported; a failed CPUID query counts as their
// absence, so the caller falls back to the generic build.
bool cpu_has_bmi() {
#if ABIC_BMI_BUILD
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe;
    // later calls reuse the answer, so a coder's state stays with one build between lines.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // LZCNT needs its own test: a processor without it runs the same encoding as BSR, with no
        // fault but another result (for a 64-bit 1, 0 instead of 63).
        if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0) return false;  // LZCNT
        // Leaf 7 is divided into subleaves, so the subleaf, 0, has to be passed explicitly.
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        // Both bits must be set: b = 0x108 passes, 0x100 alone does not.
        return (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;  // BMI1, BMI2
    }();
    return has;
#else
    return false;
#endif
}

void line_decoder_decode(LineDecoder *decoder, uint8_t *line, const uint8_t *above) {
    if (cpu_has_bmi()) line_decoder_decode_bmi(decoder, line, above);
    else line_decoder_decode_generic(decoder, line, above);
}

void line_decoder_decode_proved(LineDecoder *decoder, LineProof *proof, uint8_t *line, const uint8_t *above) {
    if (cpu_has_bmi()) line_decoder_decode_proved_bmi(decoder, proof, line, above);
    else line_decoder_decode_proved_generic(decoder, proof, line, above);
}

int abic_encode_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                     const uint8_t *second_previous) {
    return cpu_has_bmi() ? abic_encode_line_bmi(encoder, line, previous, second_previous)
                         : abic_encode_line_generic(encoder, line, previous, second_previous);
}

int abic_encode_lines(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines, uint8_t *out,
                      int32_t *out_size) {
    return cpu_has_bmi() ? abic_encode_lines_bmi(planes, alignment, width, lines, out, out_size)
                         : abic_encode_lines_generic(planes, alignment, width, lines, out, out_size);
}

int abic_decode_lines(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment, int32_t width,
                      int32_t lines) {
    return cpu_has_bmi() ? abic_decode_lines_bmi(stream, stream_size, planes, alignment, width, lines)
                         : abic_decode_lines_generic(stream, stream_size, planes, alignment, width, lines);
}

}  // namespace abic
