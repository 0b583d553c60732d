/*
 * Runs inline_elements over a table of page snippets and compares the text and kind of what it
 * finds, in order. The text must match to the byte, line breaks included, because hashes are made
 * from it.
 */
#include "inline_elements.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace fw::embed {
namespace {

using Found = std::vector<std::pair<std::string, bool>>; // text, is_style

// Copies the views into strings, so that results compare by value with the expected pairs.
Found scan(std::string_view html) {
    Found out;
    for (const InlineElement& e : inline_elements(html)) {
        out.emplace_back(std::string(e.text), e.is_style);
    }
    return out;
}

TEST(InlineElements, FindsTheExactTextOfInlineScriptsAndStyles) {
    // Many cases are near misses: names that merely begin with script or style, a '>' inside
    // quotes, and closing tags in another case or with a space.
    const std::vector<std::pair<std::string_view, Found>> cases{
        {"<script>\n  a();\n</script><script src=\"x.js\"></script><script>b()</script>",
         {{"\n  a();\n", false}, {"b()", false}}},
        {"<SCRIPT TYPE=module>up()</Script >", {{"up()", false}}},
        {"<script src=app.js></script><script SRC='a.js' defer></script>", {}},
        {"<script data-src=\"x\">kept()</script>", {{"kept()", false}}},
        {"<script data-x=\"a>b\" title='c>d'>q()</script>", {{"q()", false}}},
        {"<script>if (a </b) x('</scripts>')</script>", {{"if (a </b) x('</scripts>')", false}}},
        {"<!-- <script>hidden()</script> --><script>shown()</script>", {{"shown()", false}}},
        {"<scripts>no</scripts><styles>no</styles><p>text</p>", {}},
        {"<style media=\"print\">p { color: red }</style>", {{"p { color: red }", true}}},
        {"<script></script>", {{"", false}}},
        {"<script>never closed", {{"never closed", false}}},
        {"<p>no elements</p><!-- unclosed comment <script>x</script>", {}},
    };
    for (const auto& [html, expected] : cases) {
        // Streaming the snippet shows which case failed, as all share this line.
        EXPECT_EQ(scan(html), expected) << html;
    }
}

} // namespace
} // namespace fw::embed
