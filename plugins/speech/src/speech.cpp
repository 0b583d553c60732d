#include "plugins/speech.hpp"

#include "SpeechMac/main_queue.hpp"
#include "system_engine.hpp"
#include "commands.hpp"
#include "fw/app.hpp"
#include "plugin.hpp"
#include "file_transcription.hpp"
#include "whisper_engine.hpp"

namespace plugins::speech {

Speech::~Speech() {
    speechmac::set_main_queue(nullptr); // the bridge must not post to a loop that is gone
}

Parts real_parts(ModelSources sources) {
    return Parts{
        .engines = {.system = std::make_shared<SystemEngine>(),
                    .whisper = std::make_shared<WhisperEngine>(sources)},
        .transcriber = whisper_file_transcriber(sources),
    };
}

fw::Plugin make_plugin(Parts parts) {
    fw::Plugin plugin{.name = "speech", .commands = commands()};
    plugin.setup = [parts = std::move(parts)](fw::App& app) -> fw::Result<void> {
        // The bridge keeps its state on the main loop, where the backend runs our posts.
        speechmac::set_main_queue([&backend = app.backend()](std::function<void()> job) {
            backend.post(std::move(job));
        });
        clear_scratch_folder(app.paths().cache);
        app.state().manage(std::make_shared<Speech>(app, parts.engines, parts.transcriber));
        return {};
    };
    return plugin;
}

fw::Plugin init(ModelSources sources) {
    return make_plugin(real_parts(std::move(sources)));
}

} // namespace plugins::speech
