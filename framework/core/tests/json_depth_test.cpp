#include "fw/json_depth.hpp"

#include <gtest/gtest.h>
#include <string>

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
    const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    struct Case {
        std::string text;
        bool within;
    };
    const std::vector<Case> cases = {
        {"{}", true},
        {nested(512), true},
        {nested(513), false},
        {nested(100000), false},
        {R"({"a":[{"b":[1,2,{"c":{}}]}]})", true},
        // Brackets inside strings, also after escaped quotes and backslashes, don't count.
        {R"(["[[[[", "\"[[[[", "\\", "{{{{"])", true},
        {"[\"" + std::string(1000, '[') + "\"]", true},
        {"[\"\\\"\"," + nested(513) + "]", false},
        // Not JSON at all: the parser judges that; the depth is still bounded.
        {std::string(600, '{'), false},
        {std::string(600, ']'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::json_depth_within(c.text), c.within) << c.text.substr(0, 60);
}
