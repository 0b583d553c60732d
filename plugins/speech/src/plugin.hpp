// The plugin built from its parts; tests build it with engines that misbehave on purpose.
#pragma once

#include "engine.hpp"
#include "fw/plugin.hpp"
#include "session_keeper.hpp"
#include "transcription.hpp"

namespace fw {
class App;
}

namespace plugins::speech {

// The managed state: one per application.
struct Speech {
    Speech(fw::App& app, Engines engines, Transcriber transcriber)
        : app(app), keeper(std::move(engines)), transcriber(std::move(transcriber)) {}
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    fw::App& app;
    SessionKeeper keeper;
    CancelSlot transcription;
    Transcriber transcriber;
};

struct Parts {
    Engines engines;
    Transcriber transcriber;
};

Parts real_parts();
fw::Plugin make_plugin(Parts parts);

} // namespace plugins::speech
