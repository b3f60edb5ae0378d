// The status codes that every entry point of the module returns.
#pragma once

#include <cstdint>

namespace abic {

// Fixed values: callers and stored logs rely on them.
enum Status : int32_t {
    StatusOk = 1,
    StatusEncodeFailed = 0,  // the stream does not fit its output block
    StatusNoMemory = -1,
    StatusSeekFailed = -4,
    StatusWriteFailed = -5,
    StatusReadFailed = -7,
    StatusNoFileName = -8,
    StatusFormatNotHandled = -9,
    StatusOpenFailed = -10,
    StatusInvalidParameter = -13,  // an argument outside the limits
    StatusCreateFailed = -14,
    StatusBadBitsPerPixel = -27,
};

struct StatusName {
    int32_t status;
    const char *name;
    const char *meaning;
};

inline constexpr StatusName kStatusNames[] = {
    {StatusOk, "StatusOk", "success"},
    {StatusEncodeFailed, "StatusEncodeFailed", "the stream would be longer than the uncompressed planes"},
    {StatusNoMemory, "StatusNoMemory", "out of memory"},
    {StatusSeekFailed, "StatusSeekFailed", "cannot position the file"},
    {StatusWriteFailed, "StatusWriteFailed", "cannot write the file"},
    {StatusReadFailed, "StatusReadFailed", "cannot read the file (empty, too large or short)"},
    {StatusNoFileName, "StatusNoFileName", "no file name"},
    {StatusFormatNotHandled, "StatusFormatNotHandled", "not an ABIC format identifier"},
    {StatusOpenFailed, "StatusOpenFailed", "cannot open the file"},
    {StatusInvalidParameter, "StatusInvalidParameter", "an argument is outside the limits"},
    {StatusCreateFailed, "StatusCreateFailed", "cannot create the file"},
    {StatusBadBitsPerPixel, "StatusBadBitsPerPixel", "bits per pixel must be 1 or 4"},
};

// The status's name, or null for a value that is not the module's own
// (a host callback's or a palette operation's, passed through).
constexpr const char *status_name(int32_t status) {
    for (const StatusName &s : kStatusNames)
        if (s.status == status) return s.name;
    return nullptr;
}

constexpr const char *status_meaning(int32_t status) {
    for (const StatusName &s : kStatusNames)
        if (s.status == status) return s.meaning;
    return nullptr;
}

}  // namespace abic
