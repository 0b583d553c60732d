// Commands that read or write a whole file: raw bytes both ways, or UTF-8 text.
#include "commands.hpp"
#include "fw/json_depth.hpp"
#include "common.hpp"
#include "fd.hpp"
#include "sibling_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fw::plugins::fs {

namespace {

// Both read commands go through here. Opening uses the resolved target, while errors carry the
// path as the page wrote it.
Result<Bytes> read_whole(const Checked& path) {
    Fd fd = open_no_follow(path.target, O_RDONLY);
    if (!fd.valid())
        return failure("read", path.shown, errno);
    Bytes out;
    if (int err = read_to_end(fd.get(), out); err != 0)
        return failure("read", path.shown, err);
    return out;
}

Reply read_file(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto bytes = read_whole(*path);
    if (!bytes)
        return bytes.error();
    return Body(std::move(bytes.value()));
}

Reply read_text_file(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto bytes = read_whole(*path);
    if (!bytes)
        return bytes.error();
    // The text is checked before it goes into a JSON string, which can only hold UTF-8. Valid text
    // is passed on unchanged, line endings included.
    std::string text(bytes->begin(), bytes->end());
    if (!valid_utf8(text))
        return fail("Couldn't read " + path->shown + " as text: it isn't valid UTF-8.");
    return Body(json(std::move(text)));
}

// Appending writes in place; anything else replaces the whole file through a sibling.
Reply write_contents(const Checked& path, std::span<const std::uint8_t> data, bool append,
                     bool create) {
    if (append) {
        // Without create the flag is left out, so appending to a missing file fails with ENOENT.
        // O_APPEND puts each write at the file's current end, even if another process has grown it
        // meanwhile. A failure halfway leaves the bytes already appended in the file.
        int flags = O_WRONLY | O_APPEND | (create ? O_CREAT : 0);
        Fd fd = open_no_follow(path.target, flags, 0666);
        if (!fd.valid())
            return failure("write", path.shown, errno);
        if (int err = write_all(fd.get(), data); err != 0)
            return failure("write", path.shown, err);
        return null_reply();
    }
    // The callback only fills the descriptor it is handed. Its errno comes back through err, so a
    // failed write is reported the same way as a failed open.
    int err = write_through_sibling(path.target, SiblingWrite{.create = create},
                                    [&](int fd) { return write_all(fd, data); });
    if (err != 0)
        return failure("write", path.shown, err);
    return null_reply();
}

// The body is the file's bytes; the path (percent-encoded) and the options travel as headers.
Reply write_file(App& app, const Request& req) {
    auto header = req.headers.find("path");
    if (header == req.headers.end())
        return fail("invalid args `path` for command `" + req.command + "`: command " +
                    req.command + " missing required key path");
    // A header carries only text the page API percent-encoded: decoded here, once.
    const std::string named = percent_decode(header->second);
    // The check runs on the decoded name, the same one that is opened later: "%2e%2e/a" is judged
    // as "../a". Checking the header's raw text would judge a different path from the one used.
    auto path = check_path(app, named);
    if (!path)
        return path.error();
    // The body must be raw bytes, since the path and options already travel in headers. A request
    // with any other kind of body is refused before anything is opened.
    const Bytes* data = req.bytes();
    if (!data)
        return fail("Couldn't write " + path->shown +
                    ": the file's content must come as the request's raw body.");
    // A missing or empty options header leaves this null, and the defaults below then apply:
    // replace the file, and create it if it is missing.
    json options = nullptr;
    if (auto h = req.headers.find("options"); h != req.headers.end() && !h->second.empty()) {
        if (!json_depth_within(h->second))
            return fail(too_deep_text("The options are"));
        options = json::parse(h->second, nullptr, false);
        if (options.is_discarded())
            options = json::parse(percent_decode(h->second), nullptr, false);
        // Text that couldn't be parsed is still a discarded value here, neither an object nor
        // null, so it ends in this same error.
        if (!options.is_object() && !options.is_null())
            return fail("invalid args `options` for command `" + req.command +
                        "`: expected an object");
    }
    auto append = option(req, options, "append", false);
    if (!append)
        return append.error();
    auto create = option(req, options, "create", true);
    if (!create)
        return create.error();
    return write_contents(*path, *data, *append, *create);
}

// Unlike write_file, everything comes as ordinary arguments, with the content in the string
// `data`. The option defaults are the same in both, and they should stay so.
Reply write_text_file(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto data = arg<std::string>(req, "data");
    if (!data)
        return data.error();
    auto options = options_arg(req);
    if (!options)
        return options.error();
    auto append = option(req, *options, "append", false);
    if (!append)
        return append.error();
    auto create = option(req, *options, "create", true);
    if (!create)
        return create.error();
    // The string's bytes are viewed, not copied, so `data` must outlive the call. Its length is
    // passed along, so a zero character inside the text doesn't cut it short.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
    return write_contents(*path, {bytes, data->size()}, *append, *create);
}

} // namespace

// The handlers make their file calls directly and may wait on the disk, so each is registered as
// blocking work.
Commands content_commands() {
    Commands c;
    c["read_file"] = Command::sync(RunOn::blocking, read_file);
    c["read_text_file"] = Command::sync(RunOn::blocking, read_text_file);
    c["write_file"] = Command::sync(RunOn::blocking, write_file);
    c["write_text_file"] = Command::sync(RunOn::blocking, write_text_file);
    return c;
}

} // namespace fw::plugins::fs
