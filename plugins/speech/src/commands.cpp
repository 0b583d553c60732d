/*
 * Turns the pages' requests into calls on the plugin's Speech state: its keeper for live sessions
 * and engines, its transcription slot for files. Handlers check their arguments first and answer
 * with an error before touching that state. Starting, stopping, listing devices and transcribing
 * go on in a blocking task that answers through the responder, while the other commands return
 * their reply directly. Events of a session or transcription reach the page through the channel
 * passed as "onEvent". commands() ties the handlers to their names and to where they run.
 */
#include "commands.hpp"

#include "system_engine.hpp"
#include "backend_choice.hpp"
#include "fw/app.hpp"
#include "fw/channel.hpp"
#include "plugin.hpp"

namespace plugins::speech {
namespace {

using fw::Body;
using fw::Reply;
using fw::Request;

constexpr const char* default_language = "en-US";

fw::Error wrong_type(const Request& req, const char* key, const char* expected) {
    return fw::fail(std::string("invalid args `") + key + "` for command `" + req.command +
                    "`: expected " + expected);
}

// A missing key, a null and arguments that aren't an object all give an empty optional; only a
// value of another type is an error. Callers thus need to handle "not given" in one way only.
fw::Result<std::optional<std::string>> optional_string(const Request& req, const char* key) {
    const auto& args = req.args();
    if (!args.is_object() || !args.contains(key) || args.at(key).is_null())
        return std::optional<std::string>();
    if (!args.at(key).is_string())
        return wrong_type(req, key, "a string or null");
    return std::optional<std::string>(args.at(key).get<std::string>());
}

fw::Result<std::optional<bool>> optional_bool(const Request& req, const char* key) {
    const auto& args = req.args();
    if (!args.is_object() || !args.contains(key) || args.at(key).is_null())
        return std::optional<bool>();
    if (!args.at(key).is_boolean())
        return wrong_type(req, key, "a boolean or null");
    return std::optional<bool>(args.at(key).get<bool>());
}

// An empty folder stands for one that couldn't be resolved. Without this check the result would be
// a relative path such as "speech-models", below whatever the working directory is.
fw::Result<std::filesystem::path> app_folder(const std::filesystem::path& folder, const char* which,
                                             const char* child) {
    if (folder.empty())
        return fw::fail(std::string("couldn't resolve the app ") + which + " folder");
    return folder / child;
}

fw::Result<std::filesystem::path> model_folder(fw::App& app) {
    return app_folder(app.paths().data, "data", "speech-models");
}

Body null() {
    return Body(fw::json(nullptr));
}

// The result is dereferenced unchecked, so the Speech state must be in place before a command
// runs.
Speech& state(fw::App& app) {
    return *app.state<Speech>();
}

void start(fw::App& app, const Request& req, fw::Responder respond) {
    auto language = optional_string(req, "language");
    auto engine = optional_string(req, "engine");
    auto device = optional_string(req, "device");
    auto channel = fw::Channel::from_arg(app, req, "onEvent");
    // The first failure in this order is the one answered, so a call with both a bad language and
    // a bad device hears about the language.
    for (const fw::Error* e :
         {language.ok() ? nullptr : &language.error(), engine.ok() ? nullptr : &engine.error(),
          device.ok() ? nullptr : &device.error(), channel.ok() ? nullptr : &channel.error()})
        if (e)
            return respond(*e);
    // Resolved before anything changes, so that this failure leaves any session as it was.
    auto models = model_folder(app);
    if (!models)
        return respond(models.error());

    // The function keeps its own copy of the channel, so a session can send events long after this
    // request has been answered.
    auto emit = std::make_shared<const std::function<void(fw::json)>>(
        [channel = *channel](fw::json message) { channel.send(std::move(message)); });
    StartRequest request{.device = *device, .model_folder = *models, .emit = std::move(emit)};
    auto lang = language->value_or(default_language);
    // An engine that is absent or has an unknown name gives the system's; VX_SPEECH_BACKEND can
    // force whisper over either.
    auto kind = backend(*engine);
    // The task takes copies, because it may run after this handler has returned and `req` is only
    // a reference. It is mutable so that the request can be moved on to the keeper.
    app.runtime().spawn_blocking([&app, lang, kind, request, respond]() mutable {
        auto& keeper = state(app).keeper;
        auto started = keeper.start(lang, keeper.engine(kind), std::move(request));
        respond(started ? Reply(null()) : Reply(started.error()));
    });
}

void stop(fw::App& app, const Request&, fw::Responder respond) {
    // The answer goes out after the keeper's stop() has returned, so a page can take it as the end
    // of that call.
    app.runtime().spawn_blocking([&app, respond] {
        state(app).keeper.stop();
        respond(null());
    });
}

Reply engines(fw::App&, const Request&) {
    fw::json list = fw::json::array();
    for (auto b : all_backends)
        list.push_back(engine_info(b).to_json());
    return Body(list);
}

void input_devices(fw::App& app, const Request& req, fw::Responder respond) {
    auto engine = optional_string(req, "engine");
    if (!engine)
        return respond(engine.error());
    auto kind = backend(*engine);
    // The devices are asked for in a blocking task because for whisper this may mean waiting on
    // the sound server.
    app.runtime().spawn_blocking([&app, kind, respond] {
        fw::json list = fw::json::array();
        for (const auto& d : state(app).keeper.engine(kind).input_devices())
            list.push_back(d.to_json());
        respond(Body(list));
    });
}

Reply is_available(fw::App& app, const Request& req) {
    auto language = optional_string(req, "language");
    if (!language)
        return language.error();
    auto engine = optional_string(req, "engine");
    if (!engine)
        return engine.error();
    auto kind = backend(*engine);
    std::filesystem::path models;
    // Only whisper is given a model folder. The system engine gets an empty path, so an unresolved
    // data folder doesn't make it fail.
    if (kind == Backend::whisper) {
        auto folder = model_folder(app);
        if (!folder)
            return folder.error();
        models = *folder;
    }
    auto answer =
        state(app).keeper.engine(kind).availability(language->value_or(default_language), models);
    if (!answer)
        return answer.error();
    return Body(answer->to_json());
}

// The hints go to SystemEngine as a whole and not to a session, so no session has to be running.
// Hints that don't parse leave the earlier ones as they were.
Reply set_hints(fw::App&, const Request& req) {
    auto hints = fw::arg<fw::json>(req, "hints");
    if (!hints)
        return hints.error();
    auto phrases = parse_hints(*hints, req.command);
    if (!phrases)
        return phrases.error();
    SystemEngine::set_hints(*phrases);
    return null();
}

Reply transcription_scratch_path(fw::App& app, const Request&) {
    // Called only for its check that the cache folder is known; the path that is answered comes
    // from scratch_path.
    auto cache = app_folder(app.paths().cache, "cache", "");
    if (!cache)
        return cache.error();
    auto path = scratch_path(app.paths().cache);
    if (!path)
        return path.error();
    return Body(fw::json(path->string()));
}

void transcribe_file(fw::App& app, const Request& req, fw::Responder respond) {
    auto path = fw::arg<std::string>(req, "path");
    auto language = optional_string(req, "language");
    auto keep_fillers = optional_bool(req, "keepFillers");
    auto channel = fw::Channel::from_arg(app, req, "onEvent");
    for (const fw::Error* e :
         {path.ok() ? nullptr : &path.error(), language.ok() ? nullptr : &language.error(),
          keep_fillers.ok() ? nullptr : &keep_fillers.error(),
          channel.ok() ? nullptr : &channel.error()})
        if (e)
            return respond(*e);

    auto& speech = state(app);
    // Comes after the argument checks, so a malformed call doesn't cancel a transcription that is
    // running.
    auto cancel = speech.transcription.begin(); // a new transcription cancels the one before
    auto models = model_folder(app);
    auto cache = app_folder(app.paths().cache, "cache", "");
    if (!models || !cache) {
        // Every begin() needs its end() with the same token, also on this early way out.
        speech.transcription.end(cancel);
        return respond(!models ? models.error() : cache.error());
    }
    TranscribeJob job{
        .path = *path,
        .language = *language,
        .keep_fillers = keep_fillers->value_or(false),
        .model_folder = *models,
        .cache_folder = app.paths().cache,
        .cancel = cancel,
        .progress = [channel = *channel](fw::json event) { channel.send(std::move(event)); },
    };
    // The job owns all that the work needs, including the cancel token and the channel, since the
    // request may be gone by the time it runs.
    app.runtime().spawn_blocking([&app, job = std::move(job), respond] {
        auto& speech = state(app);
        auto transcript = speech.transcriber(job);
        // Ended before the answer goes out, so a page that hears the result finds this
        // transcription already closed. The token tells it apart from a newer one that may have
        // begun meanwhile.
        speech.transcription.end(job.cancel);
        respond(transcript ? Reply(Body(transcript->to_json())) : Reply(transcript.error()));
    });
}

// Answers without waiting for the work to stop; the transcribe_file call still sends its own
// answer.
Reply cancel_transcription(fw::App& app, const Request&) {
    state(app).transcription.cancel();
    return null();
}

// For handlers that answer through a responder, possibly later and from another thread. Such a
// handler must respond on each of its paths, or the page waits without an answer.
fw::Command async(fw::RunOn where, void (*handler)(fw::App&, const Request&, fw::Responder)) {
    return fw::Command{.run_on = where, .handler = handler};
}

} // namespace

fw::Commands commands() {
    using fw::Command;
    using fw::RunOn;
    // The keys are the names pages use after the plugin's prefix, so renaming one breaks its
    // callers. Commands marked `main` run on the main thread and should stay short.
    return {
        {"start", async(RunOn::task, start)},
        {"stop", async(RunOn::task, stop)},
        {"engines", Command::sync(RunOn::main, engines)},
        {"input_devices", async(RunOn::task, input_devices)},
        {"is_available", Command::sync(RunOn::task, is_available)},
        {"set_hints", Command::sync(RunOn::main, set_hints)},
        {"transcription_scratch_path", Command::sync(RunOn::main, transcription_scratch_path)},
        {"transcribe_file", async(RunOn::task, transcribe_file)},
        {"cancel_transcription", Command::sync(RunOn::main, cancel_transcription)},
    };
}

} // namespace plugins::speech
