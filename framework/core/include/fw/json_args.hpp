// A command's arguments as the page sent them: records read from the pages reject a key given
// twice (a parser that kept the last one would act on a value the page may not have meant).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct ArgsParse {
    nlohmann::ordered_json value;     // discarded when the text isn't valid JSON
    std::optional<std::string> error; // set when a key is given twice
};

// Parses a command's JSON arguments. A key given twice anywhere gives the argument error
// "invalid args `<top-level key>` for command `<command>`: duplicate field `<key>`".
ArgsParse parse_command_args(std::string_view text, const std::string& command);

} // namespace fw
