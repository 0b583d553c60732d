/*
 * Finds script and style elements in one forward pass, without building a document tree. The main
 * loop hops from one '<' to the next and steps over comments; at a matching name, one helper finds
 * where the content starts and another where it ends. The results are views into the page, so its
 * text must outlive them.
 */
#include "inline_elements.hpp"

#include <algorithm>
#include <cctype>

namespace fw::embed {

namespace {

char lower(char c) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

// "<name" at `at`, followed by something that ends a tag name.
bool tag_opens_at(std::string_view html, std::size_t at, std::string_view name) {
    // For `<script>` at 0 this is 1 + 6 = 7, the index of '>'. In `<scripts>` the same index holds
    // an 's', so the tag is refused.
    const std::size_t end = at + 1 + name.size();
    if (end > html.size() || !equal_ignoring_case(html.substr(at + 1, name.size()), name)) {
        return false;
    }
    return end == html.size() || is_space(html[end]) || html[end] == '>' || html[end] == '/';
}

struct OpeningTag {
    std::size_t content_start = 0; // just past '>'
    bool has_src = false;
};

// Reads the attributes after "<name" up to the closing '>', honouring quoted values.
OpeningTag read_opening_tag(std::string_view html, std::size_t at) {
    OpeningTag tag;
    std::size_t i = at;
    while (i < html.size()) {
        // A slash separates attributes like a space does, so `<script/src=x>` still shows its src.
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) {
            ++i;
        }
        if (i >= html.size() || html[i] == '>') {
            break;
        }
        const std::size_t name_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
               html[i] != '/') {
            ++i;
        }
        // The whole name is compared, so `data-src` does not count.
        if (equal_ignoring_case(html.substr(name_start, i - name_start), "src")) {
            tag.has_src = true;
        }
        while (i < html.size() && is_space(html[i])) {
            ++i;
        }
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) {
                ++i;
            }
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                // A '>' inside quotes does not end the tag. A quote that is never closed takes the
                // rest of the page.
                const std::size_t close = html.find(html[i], i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                // A slash is part of an unquoted value, so `src=a/b.js` is read as one.
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') {
                    ++i;
                }
            }
        }
    }
    // `i` is at the '>' or at the end of the page; the bound keeps the later substr from throwing
    // in the second case.
    tag.content_start = std::min(i + 1, html.size());
    return tag;
}

// The start of "</name" (ending a tag name) at or after `from`, or the end of the page.
std::size_t find_closing_tag(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos;
         at = html.find("</", at + 2)) {
        const std::size_t end = at + 2 + name.size();
        if (end <= html.size() && equal_ignoring_case(html.substr(at + 2, name.size()), name) &&
            (end == html.size() || is_space(html[end]) || html[end] == '>' || html[end] == '/')) {
            return at;
        }
    }
    return html.size();
}

} // namespace

std::vector<InlineElement> inline_elements(std::string_view html) {
    std::vector<InlineElement> found;
    std::size_t at = html.find('<');
    while (at != std::string_view::npos) {
        // Comments come first, so that tags inside them are not taken for elements.
        if (html.substr(at, 4) == "<!--") {
            const std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos) {
                break;
            }
            at = html.find('<', end + 3);
            continue;
        }
        const bool script = tag_opens_at(html, at, "script");
        const bool style = !script && tag_opens_at(html, at, "style");
        if (!script && !style) {
            at = html.find('<', at + 1);
            continue;
        }
        const std::string_view name = script ? "script" : "style";
        const OpeningTag tag = read_opening_tag(html, at + 1 + name.size());
        const std::size_t close = find_closing_tag(html, tag.content_start, name);
        // A script with src yields nothing, but its body is still skipped below. A style counts
        // whatever its attributes.
        if (style || !tag.has_src) {
            // In `<script>b()</script>` the content starts at 8 and the closing tag at 11, which
            // gives `b()`.
            found.push_back({html.substr(tag.content_start, close - tag.content_start), style});
        }
        // Resuming at the closing tag keeps a '<' in the element's own text from being read as
        // markup. For an unclosed element the search starts past the end and stops the loop.
        at = html.find('<', close + 1);
    }
    return found;
}

} // namespace fw::embed
