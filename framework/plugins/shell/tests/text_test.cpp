/*
 * Checks the line cutting and the UTF-8 repair against tables of inputs and expected results. Each
 * splitter case feeds its chunks in order to a new LineSplitter and then calls finish, so the text
 * left at the end of a stream is checked with the rest.
 */
#include "text.hpp"

#include <gtest/gtest.h>

using fw::plugins::shell::LineSplitter;
using fw::plugins::shell::valid_utf8;

TEST(LineSplitter, CutsAtLfOrCrWhereverTheChunksEnd) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines; // including what finish() gives
    };
    // Only CR LF in that order is one separator. In a LF LF CR b each of the three ends a line,
    // which gives a and two empty lines, and b comes from finish.
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"frame=1\rframe=2\rdone\n"}, {"frame=1", "frame=2", "done"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},                 // CR LF ends one line
        {{"a\r", "\nb\n"}, {"a", "b"}},               // even when split between chunks
        {{"a\n\n\rb"}, {"a", "", "", "b"}},           // empty lines stay; the tail is kept
        {{"par", "tial", " line"}, {"partial line"}}, // a line across chunks
        {{"\r\r"}, {"", ""}},
        {{""}, {}},
        {{"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}}, // a character split between reads
    };
    for (const auto& c : cases) {
        LineSplitter s;
        std::vector<std::string> got;
        for (const auto& chunk : c.chunks)
            for (auto& l : s.feed(chunk))
                got.push_back(l);
        for (auto& l : s.finish())
            got.push_back(l);
        EXPECT_EQ(got, c.lines) << "chunks starting " << ::testing::PrintToString(c.chunks);
    }
}

TEST(ValidUtf8, KeepsValidTextAndReplacesEveryBadByte) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // F4 90 80 80 gives four replacements: 90 is above the 8F allowed after F4, and none of the
    // remaining bytes can start a sequence. The text with a NUL is built with its length, 6, as it
    // would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5"},
        {"\xFFx", fffd + "x"},
        {"\xC3", fffd},                                  // cut short
        {"\xC0\xAF", fffd + fffd},                       // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"a\x80"
         "b",
         "a" + fffd + "b"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
}
