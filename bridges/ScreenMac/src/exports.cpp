// The C interface: copies the request, hands the work to the recorder on the main loop, and
// answers through the caller's callback exactly once, with the caller's call number.
#include "ScreenMac/screen_bridge.h"
#include "feed_callbacks.hpp"
#include "main_queue.hpp"
#include "recorder.hpp"
#include "x11.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <string>

namespace screenmac {
namespace {

using json = nlohmann::ordered_json;

// Makes the text valid UTF-8 first, since exception messages and paths may hold other bytes. The
// copy is freed as soon as the callback returns, so the receiver must copy what it keeps.
void answer(vx_screen_reply reply, std::uint64_t call, bool ok, const std::string& text) {
    if (!reply)
        return;
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    reply(call, ok ? 1 : 0, valid);
    g_free(valid);
}

// The check runs once, on the first call from either entry point, and its result holds for the
// life of the process.
bool session_usable() {
    static const bool usable = x11::usable_session();
    return usable;
}

// A missing or wrongly typed required key throws, which run() turns into a failed answer. Region
// may be absent or null, and without "live" the default in StartArgs stands.
StartArgs start_args(const json& j) {
    StartArgs args;
    args.output_path = j.at("outputPath").get<std::string>();
    if (j.contains("region") && !j.at("region").is_null()) {
        const json& r = j.at("region");
        args.region = Region{r.at("x").get<double>(), r.at("y").get<double>(),
                             r.at("width").get<double>(), r.at("height").get<double>()};
    }
    args.microphone = j.at("microphone").get<bool>();
    args.system_audio = j.at("systemAudio").get<bool>();
    if (j.contains("live"))
        args.live = j.at("live").get<bool>();
    return args;
}

// Runs on the main loop. Exceptions from parsing or from the recorder end here as a failed reply
// instead of unwinding into the loop.
void run(std::int32_t op, const std::string& request, Reply reply) {
    try {
        auto& recorder = Recorder::shared();
        switch (op) {
        case 1:
            return recorder.pick(json::parse(request).at("mode").get<std::string>(), reply);
        case 2:
            return recorder.snapshot(reply);
        case 3:
            return recorder.start(start_args(json::parse(request)), reply);
        case 4:
            return recorder.stop(reply);
        default:
            return reply(false, "Unknown screen operation " + std::to_string(op) + ".");
        }
    } catch (const std::exception& e) {
        reply(false, e.what());
    }
}

} // namespace

FeedCallbacks& FeedCallbacks::shared() {
    static FeedCallbacks callbacks;
    return callbacks;
}

} // namespace screenmac

using namespace screenmac;

extern "C" int32_t vx_screen_available(void) {
    return session_usable() ? 1 : 0;
}

extern "C" void vx_screen_call(int32_t op, uint64_t call, const char* request,
                               vx_screen_reply reply) {
    // Copied because the job may run after this call has returned, when the caller's buffer may be
    // gone.
    std::string text = request ? request : "";
    if (!session_usable())
        return answer(reply, call, false, "Native screen recording needs an X11 session.");
    bool posted = post_main([op, call, text = std::move(text), reply] {
        run(op, text, [call, reply](bool ok, std::string message) {
            answer(reply, call, ok, message);
        });
    });
    // A refused post has dropped the job, so this is the call's only answer. Like the session
    // failure above, it reaches the callback on the calling thread, before vx_screen_call returns.
    if (!posted)
        answer(reply, call, false, "Screen recording isn't ready yet.");
}

// Waits for a feed callback in progress, as the encoder holds the same lock while calling out.
// Calling this from inside a feed callback would deadlock.
extern "C" void vx_screen_set_feed(vx_screen_video video, vx_screen_audio audio) {
    auto& callbacks = FeedCallbacks::shared();
    std::lock_guard lock(callbacks.lock);
    callbacks.video = video;
    callbacks.audio = audio;
}
