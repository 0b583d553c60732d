/*
 * Decodes percent escapes in one pass, with a lenient and a strict entry point over the same loop.
 */
#include "fw/percent.hpp"

namespace fw {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes; `strict` refuses what the lenient form keeps as it is.
std::optional<std::string> decode(std::string_view raw, bool strict) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while "%4"
            // at the end counts as malformed and is kept or refused.
            const int hi = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
            const int lo = i + 2 < raw.size() ? hex_value(raw[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
            if (strict)
                return std::nullopt;
        }
        out.push_back(raw[i]);
    }
    // Checked on the decoded text, so "%00" is caught as well as a raw zero byte.
    if (strict && out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

} // namespace

// The lenient form has no path to nullopt, so the result can be dereferenced unchecked.
std::string percent_decode(std::string_view raw) {
    return *decode(raw, false);
}

std::optional<std::string> percent_decode_strict(std::string_view raw) {
    return decode(raw, true);
}

} // namespace fw
