// The byte offsets at which abic.js reads and writes libabic's records in the WebAssembly memory.
#include <cstddef>

#include "abic.h"

// Stops the build when the C++ layout of a record differs from the numbers the JavaScript side
// relies on, since no compiler checks those numbers there. Everything here is a compile-time
// assertion, so it adds nothing to run. A changed record in abic.h fails here first, and the
// offsets here and in abic.js then have to move together.
static_assert(sizeof(size_t) == 4 && sizeof(void *) == 4, "abic.js reads 32-bit sizes and pointers");

static_assert(offsetof(abic_candidate, width) == 0);
static_assert(offsetof(abic_candidate, height) == 4);
static_assert(offsetof(abic_candidate, depth) == 8);
static_assert(offsetof(abic_candidate, flags) == 12);
static_assert(offsetof(abic_candidate, score) == 16);
static_assert(offsetof(abic_candidate, trailing) == 24);
// The size is also the stride in an array: the second candidate starts at byte 32, so its score is
// at 32 + 16 = 48.
static_assert(sizeof(abic_candidate) == 32);

static_assert(offsetof(abic_probe_options, struct_size) == 0);
static_assert(offsetof(abic_probe_options, min_width) == 4);
static_assert(offsetof(abic_probe_options, max_width) == 8);
static_assert(offsetof(abic_probe_options, depth) == 12);
static_assert(offsetof(abic_probe_options, first) == 16);
static_assert(offsetof(abic_probe_options, max_pixels) == 24);
static_assert(offsetof(abic_probe_options, threads) == 32);
// This slot is four bytes wide, from 36 to 40; an eight-byte type aligned to eight would start at
// 40 instead and fail here.
static_assert(offsetof(abic_probe_options, progress) == 36);
static_assert(offsetof(abic_probe_options, user) == 40);
static_assert(offsetof(abic_probe_options, padding) == 44);
static_assert(offsetof(abic_probe_options, flags) == 48);
static_assert(sizeof(abic_probe_options) == 56);

static_assert(offsetof(abic_probe_result, struct_size) == 0);
static_assert(offsetof(abic_probe_result, count) == 4);
static_assert(offsetof(abic_probe_result, blank) == 8);
static_assert(offsetof(abic_probe_result, blank_pixels) == 16);
static_assert(offsetof(abic_probe_result, ambiguous) == 24);
static_assert(offsetof(abic_probe_result, checked_bytes) == 32);
static_assert(offsetof(abic_probe_result, settled_lines) == 40);
static_assert(sizeof(abic_probe_result) == 48);

static_assert(offsetof(abic_verify_result, struct_size) == 0);
static_assert(offsetof(abic_verify_result, verdict) == 4);
static_assert(offsetof(abic_verify_result, reason) == 8);
// Starts eight bytes after reason, so add offsets to the record's base rather than summing field
// widths.
static_assert(offsetof(abic_verify_result, encoded_size) == 16);
static_assert(offsetof(abic_verify_result, trailing) == 24);
static_assert(offsetof(abic_verify_result, lines) == 32);
static_assert(offsetof(abic_verify_result, ran_out_line) == 36);
static_assert(offsetof(abic_verify_result, trusted_rows) == 40);
static_assert(offsetof(abic_verify_result, unread) == 48);
static_assert(offsetof(abic_verify_result, first_difference) == 56);
static_assert(offsetof(abic_verify_result, trust) == 64);
static_assert(sizeof(abic_verify_result) == 72);

static_assert(offsetof(abic_options, struct_size) == 0);
static_assert(offsetof(abic_options, max_pixels) == 8);
static_assert(offsetof(abic_options, whole_image) == 16);
// The total can catch a field appended at the end, which leaves the earlier offsets unchanged.
static_assert(sizeof(abic_options) == 40);
