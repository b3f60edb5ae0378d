// The module's exported entry points: the buffer codec and the file filters.
#pragma once

#include <cstdint>

#include "vxcore/host_records.h"

#define ABIC_EXPORT __attribute__((visibility("default")))

extern "C" {

// Decodes an ABIC stream into a pixel buffer whose rows are padded to
// `alignment` bytes. On StatusOk *out_block holds an output block handed to
// the caller (vxTrackAdopt, then vxFreeOutput).
ABIC_EXPORT int32_t V_DecodeABIC(const uint8_t *stream, int32_t stream_size, uint8_t **out_block, int32_t alignment,
                                 int32_t width, int32_t height, int32_t bilevel);

// Encodes a pixel buffer. On StatusOk the stream is the first *out_size
// bytes of *out_block, an output block handed to the caller.
ABIC_EXPORT int32_t V_EncodeABIC(const uint8_t *pixels, int32_t alignment, int32_t width, int32_t height,
                                 uint8_t **out_block, uint64_t *out_size, int32_t bilevel);

ABIC_EXPORT int32_t fltLoad(LoadRequest *request);
ABIC_EXPORT int32_t fltSave(SaveRequest *request);

}  // extern "C"
