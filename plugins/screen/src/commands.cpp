/*
 * Maps the screen commands to the recorder bridge. The commands that drive the recorder (pick,
 * snapshot, start, stop) check their arguments in the handler, then hand a job to the blocking
 * pool, because each bridge call waits for the recorder's answer. The others reply directly from a
 * sync handler. A request refused by those checks never reaches the bridge. Jobs own copies of
 * what they need and don't refer back to the request.
 */
#include "commands.hpp"

#include "bridge.hpp"
#include "fw/app.hpp"
#include "library_path.hpp"
#include "records.hpp"

#include <filesystem>
#include <glib.h>
#include <system_error>

namespace plugins::screen {
namespace {

using fw::Body;
using fw::json;
using fw::Reply;
using fw::Request;

// Success with a JSON null body, for commands that have nothing to report.
Reply null() {
    return Body(json(nullptr));
}

// Runs the job on the blocking pool; a job that throws answers with what it threw.
void on_blocking_pool(fw::App& app, fw::Responder respond, std::function<Reply()> job) {
    // An exception must end as a reply here, otherwise the caller would be left without an answer.
    app.runtime().spawn_blocking([respond, job = std::move(job)] {
        try {
            respond(job());
        } catch (const std::exception& e) {
            respond(fw::fail(std::string("The screen job failed: ") + e.what()));
        } catch (...) {
            respond(fw::fail("The screen job failed."));
        }
    });
}

// Text for the recorder: paths that aren't valid UTF-8 get the replacement character.
std::string as_text(const std::filesystem::path& path) {
    // The -1 means the text is NUL-terminated. The result is a new allocation that g_free must
    // release, so it is copied into a std::string first.
    gchar* valid = g_utf8_make_valid(path.c_str(), -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

// The absolute path of a library file, its folder made first.
fw::Result<std::filesystem::path> library_file(const std::filesystem::path& data,
                                               const std::string& path) {
    // The path is refused before any folder is made, so a bad name leaves nothing behind on disk.
    auto relative = library_relative(path);
    if (!relative)
        return fw::fail("Not a library path: " + path);
    auto absolute = data / *relative;
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(absolute.parent_path(), ec);
    if (ec)
        return fw::fail(ec.message());
    return absolute;
}

Reply is_available(fw::App&, const Request&) {
    return Body(availability(bridge::available()));
}

void pick(fw::App& app, const Request& req, fw::Responder respond) {
    auto mode = fw::arg<std::string>(req, "mode");
    if (!mode)
        return respond(mode.error());
    // The mode is copied because the job may run after the handler, and with it the request
    // reference, is gone. Its value isn't checked here, only that it is a string.
    on_blocking_pool(app, respond, [mode = *mode]() -> Reply {
        auto selection = bridge::pick(json{{"mode", mode}});
        if (!selection)
            return selection.error();
        return Body(*selection);
    });
}

void snapshot(fw::App& app, const Request&, fw::Responder respond) {
    on_blocking_pool(app, respond, []() -> Reply {
        auto shot = bridge::snapshot();
        if (!shot)
            return shot.error();
        return Body(*shot);
    });
}

// The order of the steps shows in the results: arguments, data folder, output folders, region,
// existing file, and only then the recorder. A refusal at a later step leaves the folders in
// place.
void start(fw::App& app, const Request& req, fw::Responder respond) {
    auto args = read_start_args(req.args(), req.command);
    if (!args)
        return respond(args.error());
    const auto& data = app.paths().data;
    if (data.empty())
        return respond(fw::fail("couldn't resolve the app data folder"));
    auto output = library_file(data, args->output_path);
    if (!output)
        return respond(output.error());
    std::optional<std::string> camera_output;
    if (args->camera) {
        auto camera = library_file(data, args->camera->output_path);
        if (!camera)
            return respond(camera.error());
        camera_output = as_text(*camera);
    }
    // Checked only now: the folders above are made even for a region that is refused.
    if (args->region && !args->region->inside())
        return respond(fw::fail("The selected region is outside the screen."));
    // A recording never replaces a file (the recorder checks again when it makes the file).
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link counts as an existing file. A lookup
    // that fails for another reason gives a type other than not_found and is refused as well.
    if (std::filesystem::symlink_status(*output, ec).type() != std::filesystem::file_type::not_found)
        return respond(fw::fail("There's already a file at " + as_text(output->filename()) + "."));
    auto request = native_start_args(*args, as_text(*output), camera_output);
    const bool live = args->live;
    // Either source is enough for the live feed to be started with sound.
    const bool sound = args->microphone || args->system_audio;
    on_blocking_pool(app, respond, [request = std::move(request), live, sound]() -> Reply {
        auto started = bridge::start(request, live, sound);
        if (!started)
            return started.error();
        return null();
    });
}

void stop(fw::App& app, const Request&, fw::Responder respond) {
    on_blocking_pool(app, respond, []() -> Reply {
        auto result = bridge::stop();
        if (!result)
            return result.error();
        return Body(*result);
    });
}

Reply release(fw::App&, const Request&) {
    return null();
}

// Consistent with bubble_allowed, which reports false.
Reply allow_bubble(fw::App&, const Request&) {
    return fw::fail("Native screen recording isn't available here.");
}

Reply bubble_allowed(fw::App&, const Request&) {
    return Body(json{{"allowed", false}});
}

// Wraps a handler that answers later through its Responder; handlers that return their Reply use
// Command::sync instead.
fw::Command task(void (*handler)(fw::App&, const Request&, fw::Responder)) {
    return fw::Command{.run_on = fw::RunOn::task, .handler = handler};
}

} // namespace

fw::Commands commands() {
    using fw::Command;
    using fw::RunOn;
    return {
        {"is_available", Command::sync(RunOn::task, is_available)},
        {"pick", task(pick)},
        {"snapshot", task(snapshot)},
        {"start", task(start)},
        {"stop", task(stop)},
        {"release", Command::sync(RunOn::task, release)},
        {"allow_bubble", Command::sync(RunOn::task, allow_bubble)},
        {"bubble_allowed", Command::sync(RunOn::task, bubble_allowed)},
    };
}

} // namespace plugins::screen
