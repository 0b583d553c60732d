/*
 * Checks that the command argument parser reports a key repeated within one record and accepts the
 * same key in separate records. The parser returns a JSON value and an optional error side by
 * side, so the tests look at both.
 */
#include "fw/json_args.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    const char* error; // empty: accepted
};

TEST(CommandArgs, AKeyGivenTwiceAnywhereIsRefusedAndKeysInOtherRecordsAreNot) {
    const Case cases[] = {
        {R"({"a":1,"b":2})", ""},
        {R"({"a":1,"a":2})", "invalid args `a` for command `start`: duplicate field `a`"},
        {R"({"args":{"outputPath":"x.mp4","live":false,"outputPath":"y.mp4"}})",
         "invalid args `args` for command `start`: duplicate field `outputPath`"},
        {R"({"args":{"region":{"x":0,"x":1}}})",
         "invalid args `args` for command `start`: duplicate field `x`"},
        // The same key in sibling records, in records of a list, and after a nested record ends.
        {R"({"a":{"k":1},"b":{"k":2}})", ""},
        {R"({"list":[{"k":1},{"k":2}]})", ""},
        {R"({"a":{"a":{"a":1}},"b":1})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = fw::parse_command_args(c.text, "start");
        ASSERT_FALSE(parsed.value.is_discarded());
        // The message names the top-level argument and then the repeated key, skipping levels
        // between: a repeated x inside args.region gives `args` and `x`.
        EXPECT_EQ(parsed.error.value_or(""), c.error);
    }
}

TEST(CommandArgs, TextThatIsNotJsonIsDiscardedWithoutADuplicateError) {
    // The key a is already repeated when the text breaks off, yet no duplicate may be reported.
    const auto parsed = fw::parse_command_args(R"({"a":1,"a":)", "start");
    EXPECT_TRUE(parsed.value.is_discarded());
    EXPECT_FALSE(parsed.error);
}

} // namespace
