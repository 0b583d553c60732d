// The plugin built from its parts; tests build it with engines that misbehave on purpose.
#pragma once

#include "engine.hpp"
#include "fw/plugin.hpp"
#include "model_store.hpp"
#include "session_keeper.hpp"
#include "transcription.hpp"

namespace fw {
class App;
}

namespace plugins::speech {

// The managed state: one per application.
struct Speech {
    Speech(fw::App& app, Engines engines, FileTranscriber transcriber)
        : app(app), keeper(std::move(engines)), transcriber(std::move(transcriber)) {}
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    fw::App& app;
    SessionKeeper keeper;
    CancelSlot transcription;
    FileTranscriber transcriber;
};

struct Parts {
    Engines engines;
    FileTranscriber transcriber;
};

// Without sources (as in most tests) a missing model is never fetched.
Parts real_parts(ModelSources sources = {});
fw::Plugin make_plugin(Parts parts);

} // namespace plugins::speech
