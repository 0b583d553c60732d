#include "app_commands.hpp"

#include "crash_log/crash_log.hpp"
#include "fw/app.hpp"
#include "keychain/stream_keys.hpp"
#include "live/commands.hpp"
#include "live/pieces.hpp"
#include "live/screen_socket.hpp"
#include "live/write_request.hpp"
#include "live_state.hpp"
#include "opened_files.hpp"
#include "plugins/screen.hpp"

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

// Where a live session reports to every window and finds its files.
live::CommandEnvironment live_environment(fw::App& app) {
    live::CommandEnvironment env;
    fw::App* a = &app;
    env.session.status = [a](const live::LiveStatus& s) {
        a->emit("live-status", live::to_json(s));
    };
    env.session.piece = [a](const live::PieceEvent& e) { a->emit("live-piece", live::to_json(e)); };
    env.session.pieces_dir = [cache = app.paths().cache](const std::string& name) {
        return live::pieces_dir(cache, name);
    };
    env.session.program = live::sidecar_program();
    env.cache = app.paths().cache;
    env.runtime = live::private_runtime_dir();
    env.install_screen_sink = [](live::ScreenSink sink) {
        plugins::screen::set_live_feed(std::move(sink));
    };
    return env;
}

Reply live_start(fw::App& app, const fw::Request& req) {
    auto value = fw::arg<json>(req, "plan");
    if (!value)
        return value.error();
    auto plan = live::read_plan(*value);
    if (!plan)
        return fw::fail("invalid args `plan` for command `live_start`: " + plan.error().text());
    auto state = app.state<LiveState>();
    if (!state)
        return fw::fail("Live streaming isn't set up.");
    auto number = live::live_start(state, std::move(*plan), live_environment(app));
    if (!number)
        return number.error();
    return Body(json(*number));
}

Reply live_write(fw::App& app, const fw::Request& req) {
    auto write = live::read_write_request(req);
    if (!write)
        return write.error();
    auto state = app.state<LiveState>();
    if (!state)
        return fw::fail("That broadcast has ended.");
    return null_or(live::live_write(*state, std::move(*write)));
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
    c["live_start"] = direct(live_start);
    c["live_write"] = direct(live_write);
    c["live_stop"] = direct([](fw::App& app, const fw::Request& req) -> Reply {
        auto session = fw::arg<std::uint32_t>(req, "session");
        if (!session)
            return session.error();
        if (auto state = app.state<LiveState>())
            live::live_stop(*state, *session);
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
