// libabic's error names and messages, and its version.
#include <cstdint>

#include "abic.h"

namespace {

// Both strings are literals with static storage, so pointers handed out from a row stay valid for
// the whole run and must not be freed.
struct ErrorText {
    int code;
    const char *name;
    const char *message;
};

// Rows are found by code, not by position, so their order is free. A code without a row here gets
// the fallback texts of both lookups.
constexpr ErrorText kErrors[] = {
    {ABIC_OK, "ABIC_OK", "success"},
    {ABIC_ERROR_ARGUMENT, "ABIC_ERROR_ARGUMENT",
     "an argument is invalid (a null pointer, a depth other than 1 or 4, a zero size, a short stride)"},
    {ABIC_ERROR_TOO_LARGE, "ABIC_ERROR_TOO_LARGE", "the image is too large for the format or for the pixel limit"},
    {ABIC_ERROR_DST_TOO_SMALL, "ABIC_ERROR_DST_TOO_SMALL", "the output does not fit the destination buffer"},
    {ABIC_ERROR_INCOMPRESSIBLE, "ABIC_ERROR_INCOMPRESSIBLE",
     "the stream would be longer than the uncompressed planes, which the format cannot store"},
    {ABIC_ERROR_TRUNCATED, "ABIC_ERROR_TRUNCATED",
     "the stream ran out before the image's last pixel: it is cut short or of another size"},
    {ABIC_ERROR_MISMATCH, "ABIC_ERROR_MISMATCH", "the stream is not the encoding of an image of this size and depth"},
    {ABIC_ERROR_NO_MEMORY, "ABIC_ERROR_NO_MEMORY", "out of memory"},
    {ABIC_ERROR_STATE, "ABIC_ERROR_STATE", "a streaming call out of order, or a failed consistency check"},
    {ABIC_ERROR_STOPPED, "ABIC_ERROR_STOPPED", "a callback asked to stop"},
};

const ErrorText *find_error(int code) {
    // A result of 512, say, is looked up as ABIC_OK and reads "success". An error code must
    // therefore never be positive, or it would be reported as a success too.
    if (code > 0) code = ABIC_OK;  // sizes and lengths are successes
    for (const ErrorText &e : kErrors)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

extern "C" {

// Never returns null: a code that find_error cannot match yields "unknown", so the result can be
// printed unchecked.
ABIC_API const char *abic_error_name(int code) {
    const ErrorText *e = find_error(code);
    return e != nullptr ? e->name : "unknown";
}

ABIC_API const char *abic_error_message(int code) {
    const ErrorText *e = find_error(code);
    return e != nullptr ? e->message : "unknown error";
}

ABIC_API const char *abic_version(void) { return ABIC_VERSION_STRING; }

}  // extern "C"
