// Open files held by a page between calls: open, then read, write and seek through the handle's
// number, which "resources|close" ends.
#include "commands.hpp"
#include "common.hpp"
#include "fd.hpp"
#include "fw/app.hpp"
#include "fw/resources.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::fs {

namespace {

// An open descriptor with the name to show in errors and the lock that guards its position. Calls
// hold it through a shared_ptr, so a read under way keeps the descriptor open even if the table
// drops its entry meanwhile.
class OpenFile : public Resource {
  public:
    OpenFile(Fd fd, std::string shown) : fd_(std::move(fd)), shown_(std::move(shown)) {}
    const std::string& shown() const { return shown_; }
    // One call at a time: a read or write moves the position the next one starts from.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    int fd() const { return fd_.get(); }

  private:
    Fd fd_;
    std::string shown_;
    std::mutex mutex_;
};

Result<std::shared_ptr<ResourceTable>> table_of(App& app) {
    auto table = app.state<ResourceTable>();
    if (!table)
        return fail("Open files aren't available: the resource table isn't set up.");
    return table;
}

// The number is looked up together with the webview that sent the request, not by itself.
Result<std::shared_ptr<OpenFile>> file_arg(App& app, const Request& req, ResourceTable::Rid rid) {
    auto table = table_of(app);
    if (!table)
        return table.error();
    return (*table)->get<OpenFile>(req.webview, rid);
}

// These defaults are the answer for a call without options: reading only.
struct OpenOptions {
    bool read = true, write = false, append = false, truncate = false, create = false,
         create_new = false;
};

// Without options a file opens for reading; with them, only what they ask for.
Result<OpenOptions> open_options(const Request& req) {
    auto options = options_arg(req);
    if (!options)
        return options.error();
    if (options->is_null())
        return OpenOptions{};
    OpenOptions o;
    const std::pair<const char*, bool*> fields[] = {
        {"read", &o.read},         {"write", &o.write},   {"append", &o.append},
        {"truncate", &o.truncate}, {"create", &o.create}, {"createNew", &o.create_new}};
    // Once an options object is given, `read` falls back to false, not to the struct's default. So
    // {"write": true} opens for writing only, and an empty object asks for nothing, which
    // open_flags refuses.
    for (auto [key, field] : fields) {
        auto v = option(req, *options, key, false);
        if (!v)
            return v.error();
        *field = *v;
    }
    return o;
}

// The flags for open(2), or the sentence that says why the options can't work together.
Result<int> open_flags(const OpenOptions& o) {
    // Append counts as writing by itself, so {"append": true} needs no `write`, and together with
    // `read` it gives O_RDWR and O_APPEND.
    const bool writes = o.write || o.append;
    if (!o.read && !writes)
        return fail("choose at least one of read, write or append.");
    if ((o.truncate || o.create || o.create_new) && !writes)
        return fail("truncate, create and createNew need write or append.");
    if (o.truncate && o.append)
        return fail("truncate and append can't be used together.");
    int f = O_CLOEXEC;
    f |= o.read && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    if (o.append)
        f |= O_APPEND;
    if (o.truncate)
        f |= O_TRUNC;
    // O_EXCL makes the open fail with EEXIST when the entry is already there. createNew wins when
    // both it and create are set.
    if (o.create_new)
        f |= O_CREAT | O_EXCL;
    else if (o.create)
        f |= O_CREAT;
    return f;
}

Reply open(App& app, const Request& req) {
    auto path = path_arg(app, req, "path");
    if (!path)
        return path.error();
    auto options = open_options(req);
    if (!options)
        return options.error();
    auto flags = open_flags(*options);
    // open_flags answers with only the second half of a sentence; the path is put in front of it
    // here.
    if (!flags)
        return fail("Couldn't open " + path->shown + ": " + flags.error().text());
    // Fetched before the file is opened: opening may create or truncate it, which mustn't happen
    // if there is no table to keep the handle in.
    auto table = table_of(app);
    if (!table)
        return table.error();
    Fd fd = open_no_follow(path->target, *flags, 0666);
    if (!fd.valid())
        return failure("open", path->shown, errno);
    auto file = std::make_shared<OpenFile>(std::move(fd), path->shown);
    // The number the table gives out is what the page sends back as `rid` in read, write and seek.
    return Body(json((*table)->add(req.webview, std::move(file))));
}

// Up to `len` bytes from the handle's position; empty at the end of the file.
Reply read(App& app, const Request& req) {
    auto rid = arg<ResourceTable::Rid>(req, "rid");
    if (!rid)
        return rid.error();
    auto len = arg<std::uint64_t>(req, "len");
    if (!len)
        return len.error();
    auto file = file_arg(app, req, *rid);
    if (!file)
        return file.error();
    // Held from measuring what is left through to the read itself, so another call can't move the
    // position in between.
    auto lock = (*file)->lock();
    // The buffer never outgrows what is left of a regular file (a page may ask for "everything").
    std::uint64_t want = *len;
    struct stat st {};
    if (::fstat((*file)->fd(), &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = ::lseek((*file)->fd(), 0, SEEK_CUR);
        if (at >= 0)
            want = std::min<std::uint64_t>(want, st.st_size > at ? st.st_size - at : 0);
    } else {
        // A pipe or device has no size to go by, so one call is capped at 16 MiB. The same cap
        // applies when fstat fails.
        want = std::min<std::uint64_t>(want, 16u << 20);
    }
    Bytes out;
    if (int err = read_up_to((*file)->fd(), static_cast<std::size_t>(want), out); err != 0)
        return failure("read", (*file)->shown(), err);
    return Body(std::move(out));
}

Reply write(App& app, const Request& req) {
    // The body is the raw bytes to write, so the handle's number comes in a header. A missing
    // header, one that doesn't start with a number and a number too big for the type all get the
    // same error.
    auto header = req.headers.find("rid");
    ResourceTable::Rid rid = 0;
    if (header == req.headers.end() ||
        std::from_chars(header->second.data(), header->second.data() + header->second.size(), rid)
                .ec != std::errc())
        return fail("invalid args `rid` for command `" + req.command + "`: command " + req.command +
                    " missing required key rid");
    auto file = file_arg(app, req, rid);
    if (!file)
        return file.error();
    const Bytes* data = req.bytes();
    if (!data)
        return fail("Couldn't write " + (*file)->shown() +
                    ": the bytes must come as the request's raw body.");
    auto lock = (*file)->lock();
    if (int err = write_all((*file)->fd(), *data); err != 0)
        return failure("write", (*file)->shown(), err);
    // write_all returns 0 only once everything is written, so this count is the whole body, never
    // a part of it.
    return Body(json(data->size()));
}

Reply seek(App& app, const Request& req) {
    auto rid = arg<ResourceTable::Rid>(req, "rid");
    if (!rid)
        return rid.error();
    auto offset = arg<std::int64_t>(req, "offset");
    if (!offset)
        return offset.error();
    auto whence = arg<int>(req, "whence");
    if (!whence)
        return whence.error();
    auto file = file_arg(app, req, *rid);
    if (!file)
        return file.error();
    // The page's 0, 1 and 2 index this table, so the range check must come before the lookup.
    static constexpr int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (*whence < 0 || *whence > 2)
        return fail("Couldn't seek in " + (*file)->shown() +
                    ": whence must be 0 (start), 1 (current position) or 2 (end).");
    auto lock = (*file)->lock();
    // The answer is the new position counted from the start of the file, whichever whence was
    // used. An offset of 0 with whence 1 therefore just reports the current position.
    off_t at = ::lseek((*file)->fd(), static_cast<off_t>(*offset), whences[*whence]);
    if (at < 0)
        return failure("seek in", (*file)->shown(), errno);
    return Body(json(static_cast<std::uint64_t>(at)));
}

} // namespace

// Every handle starts with `open`; the other three only work on a number it returned.
Commands handle_commands() {
    Commands c;
    c["open"] = Command::sync(RunOn::blocking, open);
    c["read"] = Command::sync(RunOn::blocking, read);
    c["write"] = Command::sync(RunOn::blocking, write);
    c["seek"] = Command::sync(RunOn::blocking, seek);
    return c;
}

} // namespace fw::plugins::fs
