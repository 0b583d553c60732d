/*
 * Runs the two parsers behind a live write request, the session number and the base64 body, over
 * tables that pair each text with its exact result, or with nullopt where it must be refused.
 */
#include "live/write_request.hpp"

#include <gtest/gtest.h>

using namespace velmora::live;

TEST(LiveRequests, SessionNumbersFromTheHeader) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> session;
    };
    // One leading plus and leading zeros are accepted, spaces are not trimmed, and 4294967296, one
    // past the 32-bit maximum, must be refused rather than wrap to 0.
    for (auto c : std::vector<Case>{{"7", 7},
                                    {"+7", 7},
                                    {"007", 7},
                                    {"4294967295", 4294967295u},
                                    {"4294967296", std::nullopt},
                                    {"99999999999999999999", std::nullopt},
                                    {"", std::nullopt},
                                    {"+", std::nullopt},
                                    {"-1", std::nullopt},
                                    {" 7", std::nullopt},
                                    {"7 ", std::nullopt},
                                    {"0x7", std::nullopt},
                                    {"++7", std::nullopt}})
        EXPECT_EQ(session_number(c.text), c.session) << c.text;
}

TEST(LiveRequests, Base64IsTheStandardAlphabetWithPadding) {
    struct Case {
        const char* text;
        // Empty text decodes to zero bytes, a success distinct from nullopt.
        std::optional<fw::Bytes> bytes;
    };
    // In "AR==" R is 17, binary 010001: its top two bits finish the byte 1 and the leftover 0001
    // must be zero.
    for (const auto& c : std::vector<Case>{
             {"", fw::Bytes{}},
             {"AQID", fw::Bytes{1, 2, 3}},
             {"AQI=", fw::Bytes{1, 2}},
             {"AQ==", fw::Bytes{1}},
             {"+/+/", fw::Bytes{0xfb, 0xff, 0xbf}},
             {"AQ", std::nullopt},     // padding missing
             {"AQ=", std::nullopt},    // padding short
             {"AQ===", std::nullopt},  // length
             {"AR==", std::nullopt},   // bits past the last byte
             {"-_-_", std::nullopt},   // the URL alphabet
             {"AQ=D", std::nullopt},   // padding inside
             {"AQID\n", std::nullopt}, // white space
         }) {
        auto r = decode_base64(c.text);
        EXPECT_EQ(r.ok(), c.bytes.has_value()) << c.text;
        // EXPECT_EQ carries on after a mismatch, so both sides are checked before being
        // dereferenced.
        if (r && c.bytes) {
            EXPECT_EQ(*r, *c.bytes) << c.text;
        }
    }
}
