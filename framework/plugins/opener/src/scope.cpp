/*
 * Decides whether a URL or path is admitted by the patterns in a call's scope. It looks through
 * the command's list and then the plugin's, and the first matching entry settles it; entries of
 * another shape are skipped, and with no match the answer is no.
 */
#include "scope.hpp"

namespace fw::plugins::opener {

bool matches(std::string_view pattern, std::string_view text) {
    // Greedy matching that backs up to the last star on a mismatch: linear in practice, never
    // exponential.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more character and retries after it. For a*b*c on
            // a--b--b--cd, c matches at 9, d is left over, and the retry from 10 finds no other c.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool admitted(const json& scope, const char* key, std::string_view value) {
    if (!scope.is_object())
        return false;
    for (const char* list : {"command", "plugin"}) {
        auto it = scope.find(list);
        if (it == scope.end() || !it->is_array())
            continue;
        for (const auto& entry : *it) {
            if (!entry.is_object())
                continue;
            auto pattern = entry.find(key);
            if (pattern != entry.end() && pattern->is_string() &&
                matches(pattern->get_ref<const std::string&>(), value))
                return true;
        }
    }
    return false;
}

} // namespace fw::plugins::opener
