#include "app_commands.hpp"

#include "config/page_server.hpp"
#include "crash_log/crash_log.hpp"
#include "file_digest/file_digest.hpp"
#include "file_download/file_download.hpp"
#include "fw/app.hpp"
#include "fw/channel.hpp"
#include "keychain/stream_keys.hpp"
#include "live/commands.hpp"
#include "live/pieces.hpp"
#include "live/screen_socket.hpp"
#include "live/write_request.hpp"
#include "live_state.hpp"
#include "opened_files.hpp"
#include "part_upload/part_upload.hpp"
#include "plugins/screen.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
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

part_upload::Sends& part_sends() {
    static part_upload::Sends sends;
    return sends;
}

// Whether `file` (canonical) is a plain file of the bake store, the cache's "shared" folder where
// a project's published pieces are made: the pages may already read and write it.
bool in_bake_store(const std::filesystem::path& cache, const std::filesystem::path& file) {
    std::error_code ec;
    auto store = std::filesystem::weakly_canonical(cache / "shared", ec);
    if (ec)
        store = (cache / "shared").lexically_normal();
    const auto rel = file.lexically_normal().lexically_relative(store);
    if (rel.empty() || std::distance(rel.begin(), rel.end()) != 1)
        return false;
    const std::string name = rel.begin()->string();
    return !name.empty() && name[0] != '.';
}

// `path` (absolute) made canonical when it is a library file or a piece in the bake store: files
// the pages may already read, so what takes it opens nothing they couldn't fetch.
std::optional<std::filesystem::path> pages_file(fw::App& app, const std::string& path) {
    std::error_code ec;
    const auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec || path.empty() || path[0] != '/' ||
        !(config::asset_scope_allows(app.paths().data, file) ||
          in_bake_store(app.paths().cache, file)))
        return std::nullopt;
    return file;
}

// Sends a range of a library file (or of a piece in the bake store) to an upload address.
Reply file_part_send(fw::App& app, const fw::Request& req) {
    auto path = fw::arg<std::string>(req, "path");
    if (!path)
        return path.error();
    auto start = fw::arg<std::uint64_t>(req, "start");
    if (!start)
        return start.error();
    auto end = fw::arg<std::uint64_t>(req, "end");
    if (!end)
        return end.error();
    auto url = fw::arg<std::string>(req, "url");
    if (!url)
        return url.error();
    auto id = fw::arg<std::string>(req, "id");
    if (!id)
        return id.error();
    const auto file = pages_file(app, *path);
    if (!file)
        return fw::fail("That file can't be sent.");
    auto flag = part_sends().begin(*id);
    auto answer = part_upload::send_part({*file, *start, *end, *url, {}}, *flag);
    part_sends().finish(*id, flag);
    if (!answer)
        return answer.error();
    return Body(json{{"status", answer->status},
                     {"etag", answer->etag ? json(*answer->etag) : json(nullptr)}});
}

// The SHA-256 and size of a library file, for sync to compare and send without the page reading it.
Reply file_sha256(fw::App& app, const fw::Request& req) {
    auto path = fw::arg<std::string>(req, "path");
    if (!path)
        return path.error();
    const auto file = pages_file(app, *path);
    if (!file)
        return fw::fail("That file can't be checked.");
    auto digest = file_digest::sha256_of(*file);
    if (!digest)
        return digest.error();
    return Body(json{{"hash", digest->sha256}, {"size", digest->size}});
}

part_upload::Sends& downloads() {
    static part_upload::Sends running;
    return running;
}

// `path` (absolute) made canonical when it names a place in the library, existing or not: where
// the pages may already write, so a download can land nowhere else.
std::optional<std::filesystem::path> library_place(fw::App& app, const std::string& path) {
    std::error_code ec;
    const auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec || path.empty() || path[0] != '/' || !config::asset_scope_allows(app.paths().data, file))
        return std::nullopt;
    return file;
}

// Downloads a stored file into the library: the bytes go to a ".download" file beside `path`,
// which is renamed onto it (or, with `place` false, left for the page to place) once the whole
// body arrived with the SHA-256 `hash`. Progress goes to the optional `onProgress` channel.
Reply file_download(fw::App& app, const fw::Request& req) {
    auto path = fw::arg<std::string>(req, "path");
    if (!path)
        return path.error();
    auto url = fw::arg<std::string>(req, "url");
    if (!url)
        return url.error();
    auto hash = fw::arg<std::string>(req, "hash");
    if (!hash)
        return hash.error();
    auto id = fw::arg<std::string>(req, "id");
    if (!id)
        return id.error();
    const fw::json& args = req.args();
    const bool place = !args.contains("place") || args["place"] != false;
    std::optional<fw::Channel> channel;
    if (args.contains("onProgress") && !args["onProgress"].is_null()) {
        auto given = fw::Channel::from_arg(app, req, "onProgress");
        if (!given)
            return given.error();
        channel = *given;
    }
    const auto file = library_place(app, *path);
    if (!file || file->filename().string().starts_with("."))
        return fw::fail("A download can't go there.");
    file_download::Progress progress;
    if (channel)
        progress = [channel](std::uint64_t done, std::uint64_t total) {
            channel->send(fw::json{{"done", done}, {"total", total}});
        };
    auto flag = downloads().begin(*id);
    auto fetched = file_download::fetch_into({*url, *file, *hash, place}, *flag, progress);
    downloads().finish(*id, flag);
    if (!fetched)
        return fetched.error();
    return Body(json{{"size", fetched->size}, {"modifiedMs", fetched->modified_ms}});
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
    c["file_part_send"] = fw::Command::sync(RunOn::blocking, file_part_send);
    c["file_sha256"] = fw::Command::sync(RunOn::blocking, file_sha256);
    c["file_download"] = fw::Command::sync(RunOn::blocking, file_download);
    c["file_download_cancel"] = direct([](fw::App&, const fw::Request& req) -> Reply {
        auto id = fw::arg<std::string>(req, "id");
        if (!id)
            return id.error();
        downloads().cancel(*id);
        return Body(json(nullptr));
    });
    c["file_part_cancel"] = direct([](fw::App&, const fw::Request& req) -> Reply {
        auto id = fw::arg<std::string>(req, "id");
        if (!id)
            return id.error();
        part_sends().cancel(*id);
        return Body(json(nullptr));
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
    // Sends piece `seq` to the storage address the service gave for it, straight from its file.
    c["live_piece_send"] = on_disk([](fw::App& app, const fw::Request& req) -> Reply {
        auto name = fw::arg<std::string>(req, "name");
        if (!name)
            return name.error();
        auto seq = fw::arg<std::int64_t>(req, "seq");
        if (!seq)
            return seq.error();
        auto url = fw::arg<std::string>(req, "url");
        if (!url)
            return url.error();
        auto content_type = fw::arg<std::string>(req, "contentType");
        if (!content_type)
            return content_type.error();
        if (*content_type != "video/mp2t" && *content_type != "application/octet-stream")
            return fw::fail("That isn't a piece's content type.");
        auto file = live::piece_file(app.paths().cache, *name, *seq);
        if (!file)
            return file.error();
        std::error_code ec;
        const auto size = std::filesystem::file_size(*file, ec);
        if (ec)
            return fw::fail("That piece isn't here: " + ec.message());
        const std::atomic<bool> never_cancelled{false};
        auto answer = part_upload::send_part({*file, 0, size, *url, *content_type}, never_cancelled);
        if (!answer)
            return answer.error();
        return Body(json{{"status", answer->status}});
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
