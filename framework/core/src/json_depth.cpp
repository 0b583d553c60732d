/*
 * Measures the nesting of JSON text in one pass without parsing it, so text that is too deep can
 * be refused before a parser recurses into it.
 */
#include "fw/json_depth.hpp"

namespace fw {

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside strings don't nest. The escape flag keeps the quote in "a\"[" from
        // ending the string early.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // With a limit of 2, "[[1]]" passes and "[[[" fails at its third bracket.
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // A stray closer must not wrap the unsigned depth.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::string too_deep_text(std::string_view what) {
    return std::string(what) + " nested deeper than " + std::to_string(max_json_depth) +
           " levels.";
}

} // namespace fw
