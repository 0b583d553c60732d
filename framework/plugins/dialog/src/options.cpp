/*
 * Turns the untyped "options" of a call into a `ChooserOptions`, and file extensions into patterns
 * for the chooser's filters. Reading stops at the first value of the wrong type and returns an
 * error naming the command, so a caller gets either complete options or none. Keys that are absent
 * or null keep their defaults, and unknown keys are ignored.
 */
#include "options.hpp"

#include <cctype>

namespace fw::plugins::dialog {
namespace {

Error bad(const Request& req, const std::string& what) {
    return fail("invalid args `options` for command `" + req.command + "`: " + what);
}

} // namespace

Result<ChooserOptions> chooser_options(const Request& req) {
    ChooserOptions o;
    const json& args = req.args();
    if (!args.is_object() || !args.contains("options") || args["options"].is_null())
        return o;
    const json& j = args["options"];
    if (!j.is_object())
        return bad(req, "expected an object");
    // False means the wrong type only; a missing or null key is a success that leaves `out` as it
    // was.
    auto text = [&](const char* key, std::string& out) -> bool {
        if (!j.contains(key) || j[key].is_null())
            return true;
        if (!j[key].is_string())
            return false;
        out = j[key].get<std::string>();
        return true;
    };
    auto flag = [&](const char* key, bool& out) -> bool {
        if (!j.contains(key) || j[key].is_null())
            return true;
        if (!j[key].is_boolean())
            return false;
        out = j[key].get<bool>();
        return true;
    };
    std::string default_path;
    if (!text("title", o.title) || !text("defaultPath", default_path))
        return bad(req, "title and defaultPath are texts");
    // An empty defaultPath counts as none, so `default_path` holds a non-empty text whenever it is
    // set.
    if (!default_path.empty())
        o.default_path = default_path;
    if (!flag("multiple", o.multiple) || !flag("directory", o.directory) ||
        !flag("recursive", o.recursive))
        return bad(req, "multiple, directory and recursive are true or false");
    if (j.contains("filters") && !j["filters"].is_null()) {
        if (!j["filters"].is_array())
            return bad(req, "filters is a list");
        for (const auto& f : j["filters"]) {
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
                !f.contains("extensions") || !f["extensions"].is_array())
                return bad(req, "each filter has a name and a list of extensions");
            Filter filter{f["name"].get<std::string>(), {}};
            for (const auto& e : f["extensions"]) {
                if (!e.is_string())
                    return bad(req, "extensions are texts");
                filter.extensions.push_back(e.get<std::string>());
            }
            o.filters.push_back(std::move(filter));
        }
    }
    return o;
}

std::string extension_pattern(const std::string& extension) {
    // An empty extension means any file, just as "*" does.
    if (extension == "*" || extension.empty())
        return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // The cctype functions are undefined for negative values, which a plain char can hold for
        // bytes above 0x7F.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // "x[1]" becomes "*.[xX]\[1\]", where the only live brackets are those added for the
            // letter.
            pattern += '\\'; // the extension is literal text
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

} // namespace fw::plugins::dialog
