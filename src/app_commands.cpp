#include "app_commands.hpp"

#include "crash_log/crash_log.hpp"
#include "fw/app.hpp"
#include "keychain/stream_keys.hpp"
#include "live/pieces.hpp"
#include "live/write_request.hpp"
#include "opened_files.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/statvfs.h>

namespace velmora {
namespace {

using fw::Body;
using fw::json;
using fw::Reply;
using fw::RunOn;

Reply null_or(fw::Result<void> r) {
    if (!r)
        return r.error();
    return Body(json(nullptr));
}

// The bytes an unprivileged user may still write on the volume of the app data folder.
fw::Result<std::uint64_t> free_space(const std::filesystem::path& data) {
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (ec)
        return fw::fail(ec.message());
    struct statvfs st {};
    if (statvfs(data.c_str(), &st) != 0)
        return fw::fail(std::strerror(errno));
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// Sessions are made by live_start alone, and this build has no live streaming yet: every
// session number is unknown, so a write finds its broadcast ended and a stop has nothing to do.
Reply live_write(const fw::Request& req) {
    auto write = live::read_write_request(req);
    if (!write)
        return write.error();
    return fw::fail("That broadcast has ended.");
}

fw::Command direct(std::function<Reply(fw::App&, const fw::Request&)> body) {
    return fw::Command::sync(RunOn::main, std::move(body));
}

// File work that may wait on the disk runs on the blocking pool instead of the main thread.
fw::Command on_disk(std::function<Reply(fw::App&, const fw::Request&)> body) {
    return fw::Command::sync(RunOn::blocking, std::move(body));
}

fw::Commands own_commands() {
    fw::Commands c;
    c["free_space"] = direct([](fw::App& app, const fw::Request&) -> Reply {
        auto bytes = free_space(app.paths().data);
        if (!bytes)
            return bytes.error();
        return Body(json(*bytes));
    });
    c["crash_reports_take"] =
        direct([](fw::App&, const fw::Request&) -> Reply { return Body(json(crash_log::take())); });
    c["opened_files_take"] = fw::Command::sync(RunOn::task, [](fw::App& app, const fw::Request&) {
        return Reply(Body(json(opened_files_take(app))));
    });
    c["live_start"] = direct([](fw::App&, const fw::Request& req) -> Reply {
        auto plan = fw::arg<json>(req, "plan");
        if (!plan)
            return plan.error();
        if (!plan->is_object())
            return fw::fail("invalid args `plan` for command `live_start`: expected a plan object");
        return fw::fail("Couldn't start ffmpeg: live streaming isn't part of this build yet.");
    });
    c["live_write"] =
        direct([](fw::App&, const fw::Request& req) -> Reply { return live_write(req); });
    c["live_stop"] = direct([](fw::App&, const fw::Request& req) -> Reply {
        auto session = fw::arg<std::uint32_t>(req, "session");
        if (!session)
            return session.error();
        return Body(json(nullptr));
    });
    c["live_piece_read"] = on_disk([](fw::App& app, const fw::Request& req) -> Reply {
        auto name = fw::arg<std::string>(req, "name");
        if (!name)
            return name.error();
        auto seq = fw::arg<std::int64_t>(req, "seq");
        if (!seq)
            return seq.error();
        auto bytes = live::piece_read(app.paths().cache, *name, *seq);
        if (!bytes)
            return bytes.error();
        return Body(std::move(*bytes));
    });
    c["live_piece_done"] = on_disk([](fw::App& app, const fw::Request& req) -> Reply {
        auto name = fw::arg<std::string>(req, "name");
        if (!name)
            return name.error();
        auto seq = fw::arg<std::int64_t>(req, "seq");
        if (!seq)
            return seq.error();
        return null_or(live::piece_done(app.paths().cache, *name, *seq));
    });
    c["live_pieces_left"] = on_disk([](fw::App& app, const fw::Request&) -> Reply {
        json left = json::array();
        for (auto& [name, seqs] : live::pieces_left(app.paths().cache))
            left.push_back(json::array({name, seqs}));
        return Body(std::move(left));
    });
    c["live_pieces_clear"] = on_disk([](fw::App& app, const fw::Request& req) -> Reply {
        auto name = fw::arg<std::string>(req, "name");
        if (!name)
            return name.error();
        return null_or(live::pieces_clear(app.paths().cache, *name));
    });
    return c;
}

} // namespace

fw::Commands app_commands() {
    fw::Commands commands = own_commands();
    commands.merge(keychain::commands());
    return commands;
}

} // namespace velmora
