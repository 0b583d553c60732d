/*
 * Parses a command's JSON arguments while watching the parser's events, because a repeated key can
 * no longer be seen in the finished value. A stack holds one set of keys for each open object, and
 * the first key found twice in the same object becomes the error.
 */
#include "fw/json_args.hpp"

#include <set>
#include <vector>

namespace fw {

ArgsParse parse_command_args(std::string_view text, const std::string& command) {
    using json = nlohmann::ordered_json;
    std::vector<std::set<std::string>> open; // the keys of each object being read, outermost first
    std::string top;                         // the top-level key being read
    std::optional<std::string> duplicate;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            // Each object gets its own set, so [{"x":1},{"x":2}] has no duplicate but
            // {"x":1,"x":2} does.
            open.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open.empty())
                open.pop_back();
            break;
        case json::parse_event_t::key: {
            const auto& key = parsed.get_ref<const std::string&>();
            if (depth == 1)
                top = key;
            if (!open.empty() && !open.back().insert(key).second && !duplicate)
                duplicate = key;
            break;
        }
        default:
            break;
        }
        return true;
    };
    ArgsParse out;
    // false turns exceptions off: malformed text gives a discarded value and no error text, so
    // callers must check is_discarded().
    out.value = json::parse(text.begin(), text.end(), watch, false);
    if (duplicate && !out.value.is_discarded())
        out.error = "invalid args `" + top + "` for command `" + command + "`: duplicate field `" +
                    *duplicate + "`";
    return out;
}

} // namespace fw
