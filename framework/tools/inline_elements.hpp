#pragma once

#include <string_view>
#include <vector>

namespace fw::embed {

// The exact text between the tags of an inline <script> (one without a src attribute) or
// <style> element.
struct InlineElement {
    std::string_view text;
    bool is_style = false;
};

// The inline elements of an HTML page in document order. Elements inside comments are skipped;
// an element that is never closed runs to the end of the page, as a browser reads it.
std::vector<InlineElement> inline_elements(std::string_view html);

} // namespace fw::embed
