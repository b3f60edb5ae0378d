// libabic's version: the header's numbers, string and number agree, and the library is the header's.
#include <gtest/gtest.h>

#include <string>

#include "abic.h"

// The number serves #if, as zstd's does.
#if ABIC_VERSION_NUMBER != ABIC_VERSION_MAJOR * 10000 + ABIC_VERSION_MINOR * 100 + ABIC_VERSION_PATCH
#error "ABIC_VERSION_NUMBER is not major * 10000 + minor * 100 + patch"
#endif

namespace {

TEST(LibraryVersion, TheStringAndTheNumberAreTheHeadersThreeParts) {
    const std::string parts = std::to_string(ABIC_VERSION_MAJOR) + "." + std::to_string(ABIC_VERSION_MINOR) + "." +
                              std::to_string(ABIC_VERSION_PATCH);
    EXPECT_EQ(std::string(ABIC_VERSION_STRING), parts);
    EXPECT_LT(ABIC_VERSION_MINOR, 100);
    EXPECT_LT(ABIC_VERSION_PATCH, 100);
    EXPECT_EQ(ABIC_VERSION_NUMBER / 10000, ABIC_VERSION_MAJOR);
    EXPECT_EQ(ABIC_VERSION_NUMBER / 100 % 100, ABIC_VERSION_MINOR);
    EXPECT_EQ(ABIC_VERSION_NUMBER % 100, ABIC_VERSION_PATCH);
}

TEST(LibraryVersion, TheLibraryIsTheHeadersVersion) {
    EXPECT_EQ(abic_version_number(), static_cast<unsigned>(ABIC_VERSION_NUMBER));
    EXPECT_STREQ(abic_version(), ABIC_VERSION_STRING);
}

}  // namespace
