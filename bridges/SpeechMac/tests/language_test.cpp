/*
 * Pins language_supported to a whole "en" subtag in either letter case: "eng" and a dangling "en-"
 * fail.
 */
#include "language.hpp"

#include <gtest/gtest.h>

TEST(Language, EnglishInAnyRegionOnly) {
    for (const char* tag : {"en", "en-US", "EN-gb", "en_AU", "en-Latn-US"})
        EXPECT_TRUE(speechmac::language_supported(tag)) << tag;
    for (const char* tag : {"", "de-DE", "eng", "e", "en-", "fr", "es-EN"})
        EXPECT_FALSE(speechmac::language_supported(tag)) << tag;
}
