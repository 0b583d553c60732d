// The C interface: copies its arguments, hands the work to the engine on the main loop, and
// answers through the caller's callback.
#include "SpeechMac/speech_bridge.h"
#include "hint_model.hpp"
#include "main_queue_internal.hpp"
#include "pulse.hpp"
#include "speech_engine.hpp"

#include <optional>
#include <string>
#include <vector>

namespace speechmac {
namespace {

constexpr auto device_list_timeout = std::chrono::seconds(2);

// The pointer is lent from the caller's string and ends with it, so a receiver that needs the text
// later must copy it during the call. A missing text arrives as null, an empty one as "".
void send(vx_speech_callback callback, Kind kind, const std::optional<std::string>& text) {
    if (callback)
        callback(static_cast<std::int32_t>(kind), text ? text->c_str() : nullptr);
}

// Posted jobs may run after the caller's pointer is gone, so they own a copy. Null becomes an
// empty string, since building a std::string from null is undefined.
std::string copy(const char* text) {
    return text ? std::string(text) : std::string();
}

} // namespace
} // namespace speechmac

using namespace speechmac;

extern "C" void vx_speech_availability(const char* language, vx_speech_callback callback) {
    auto [available, reason] = SpeechEngine::availability(copy(language));
    send(callback, available ? Kind::available : Kind::unavailable, reason);
}

extern "C" void vx_speech_input_devices(vx_speech_callback callback) {
    auto inputs = list_inputs(device_list_timeout);
    // Without a list the callback is not called at all, just as for an empty one.
    if (!inputs)
        return;
    for (const auto& input : *inputs)
        send(callback, Kind::device, input.id + "\t" + input.name);
}

extern "C" void vx_speech_start(const char* language, const char* device,
                                vx_speech_callback callback) {
    // Null stays an empty optional, so the engine can tell it from an empty device name.
    std::optional<std::string> chosen;
    if (device)
        chosen = device;
    bool posted = post_main([language = copy(language), chosen, callback]() mutable {
        SpeechEngine::shared().start(
            std::move(language), std::move(chosen),
            [callback](Kind kind, const std::optional<std::string>& text) {
                send(callback, kind, text);
            },
            [callback](std::optional<std::string> error) {
                if (error)
                    send(callback, Kind::start_failed, error);
                else
                    send(callback, Kind::started, std::nullopt);
            });
    });
    // The job was not taken, so its lambdas can't answer: the failure goes out here, on the
    // calling thread, before the function returns.
    if (!posted) // no main loop to listen on
        send(callback, Kind::start_failed,
             std::string("Speech recognition is temporarily unavailable."));
}

extern "C" void vx_speech_set_hints(const char* phrases) {
    auto hints = hint_phrases(copy(phrases));
    // The result is ignored: with no main loop attached the hints are simply dropped.
    post_main([hints = std::move(hints)]() mutable {
        SpeechEngine::shared().set_hints(std::move(hints));
    });
}

extern "C" void vx_speech_stop(vx_speech_done done) {
    bool posted = post_main([done] {
        SpeechEngine::shared().stop([done] {
            if (done)
                done();
        });
    });
    // Nothing will run the job, so done is called here, or a caller waiting for it would hang.
    if (!posted && done)
        done();
}
