/*
 * Shared groundwork for the file commands: reading arguments, checking paths and wording failures.
 * A command's path goes through `path_arg` and `check_path`, which yield a `Checked` only when the
 * PathScope admits it. `options_arg` and `option` work as a pair, the first giving null for
 * missing options and the second turning that into its fallback.
 */
#include "common.hpp"

#include "fd.hpp"
#include "fw/app.hpp"
#include "fw/path_scope.hpp"

namespace fw::plugins::fs {

namespace {

// The entry a path names without following its last name: its folder resolved, the name kept.
stdfs::path location_of(std::string_view raw) {
    // "/a/b/" normalises with its slash and has no file name, so its parent "/a/b" is taken. The
    // root has no name to keep and is returned as it is.
    stdfs::path lexical = stdfs::path(raw).lexically_normal();
    if (lexical.has_relative_path() && !lexical.has_filename())
        lexical = lexical.parent_path(); // a trailing slash
    if (!lexical.has_filename())
        return lexical;
    std::error_code ec;
    // The weak form accepts folders that don't exist yet; on an error the unresolved folder is
    // used.
    auto folder = stdfs::weakly_canonical(lexical.parent_path(), ec);
    return (ec ? lexical.parent_path() : folder) / lexical.filename();
}

} // namespace

// Without a PathScope each path is refused, so a missing set-up closes access instead of opening
// it.
Result<Checked> check_path(App& app, std::string_view raw) {
    auto scope = app.state<PathScope>();
    if (!scope)
        return fail("forbidden path: " + std::string(raw));
    auto target = scope->check(raw);
    if (!target)
        return target.error();
    // The scope has admitted the entry itself as well as its target, so both may be touched.
    return Checked{std::string(raw), std::move(target.value()), location_of(raw)};
}

Result<Checked> path_arg(App& app, const Request& req, const char* key) {
    auto raw = arg<std::string>(req, key);
    if (!raw)
        return raw.error();
    return check_path(app, *raw);
}

Result<json> options_arg(const Request& req) {
    const json& args = req.args();
    if (!args.is_object() || !args.contains("options") || args["options"].is_null())
        return json(nullptr);
    if (!args["options"].is_object())
        return fail("invalid args `options` for command `" + req.command + "`: expected an object");
    return args["options"];
}

Result<bool> option(const Request& req, const json& options, const char* key, bool fallback) {
    if (!options.is_object() || !options.contains(key) || options[key].is_null())
        return fallback;
    if (!options[key].is_boolean())
        return fail(std::string("invalid args `options.") + key + "` for command `" + req.command +
                    "`: expected true or false");
    return options[key].get<bool>();
}

Error failure(std::string_view what, std::string_view path, int err) {
    return fail("Couldn't " + std::string(what) + " " + std::string(path) + ": " + errno_text(err));
}

Reply null_reply() {
    return Body(json(nullptr));
}

// Decodes each sequence and checks its value as well as its form. E2 82 AC gives 2, then 0x82,
// then 0x20AC, which is accepted.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Indexed by sequence length: a value that would fit a shorter form is refused, so C0 80
        // (value 0, below 0x80) fails. Surrogates and values above 0x10FFFF fail too.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

} // namespace fw::plugins::fs
