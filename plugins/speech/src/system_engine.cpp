#include "system_engine.hpp"

#include "SpeechMac/speech_bridge.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace plugins::speech {
namespace {

// A start waiting for the bridge's code 10 or 11.
struct StartWait {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<std::string>> outcome; // engaged once answered; inner: failure
    bool abandoned = false;                            // the waiter gave up

    // False when nobody waits any more.
    bool answer(std::optional<std::string> failure) {
        std::lock_guard lock(mutex);
        if (abandoned)
            return false;
        outcome = std::move(failure);
        answered.notify_all();
        return true;
    }
};

struct PendingStart {
    std::uint64_t token;
    Emitter emit;
    std::shared_ptr<StartWait> wait;
};

struct StopWait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

// The slots; each mutex is held only to put, take or clone, never across a call into the bridge,
// except `bridge`, which orders the calls that start and stop (both return at once).
struct Slots {
    std::mutex bridge;
    std::uint64_t next_token = 0;
    std::uint64_t owner = 0; // the token of the latest start handed to the bridge

    // Starts in the order the bridge received them; it answers them in that order.
    std::mutex start_mutex;
    std::deque<PendingStart> starts;

    std::mutex emit_mutex;
    std::uint64_t emit_token = 0;
    Emitter emit;

    // Stops in the order the bridge received them; each gets one done call, in that order.
    std::mutex stop_mutex;
    std::deque<std::shared_ptr<StopWait>> stops;

    std::mutex listing; // one device listing at a time
    std::mutex devices_mutex;
    std::vector<InputDevice> devices;
};

Slots& slots() {
    static Slots s;
    return s;
}

// Answers to an availability question arrive on the asking thread during the call, so each thread
// keeps its own: two questions at once can't read each other's answers.
thread_local std::optional<std::pair<bool, std::optional<std::string>>> availability_reply;

std::string valid_utf8(const char* text) {
    auto dumped =
        fw::json(std::string(text)).dump(-1, ' ', false, fw::json::error_handler_t::replace);
    return fw::json::parse(dumped).get<std::string>();
}

void clear_emit_if(std::uint64_t token) {
    auto& s = slots();
    std::lock_guard lock(s.emit_mutex);
    if (s.emit_token == token) {
        s.emit_token = 0;
        s.emit = nullptr;
    }
}

void on_stopped() {
    auto& s = slots();
    std::shared_ptr<StopWait> wait;
    {
        std::lock_guard lock(s.stop_mutex);
        if (s.stops.empty())
            return;
        wait = std::move(s.stops.front());
        s.stops.pop_front();
    }
    std::lock_guard lock(wait->mutex);
    wait->finished = true;
    wait->done.notify_all();
}

// Stops the bridge's session when it still belongs to `token`. A later start owns the bridge
// otherwise, and ends the older session itself before it starts.
std::shared_ptr<StopWait> stop_bridge_for(std::uint64_t token) {
    auto& s = slots();
    std::lock_guard order(s.bridge);
    if (s.owner != token)
        return nullptr;
    s.owner = 0;
    auto wait = std::make_shared<StopWait>();
    {
        std::lock_guard lock(s.stop_mutex);
        s.stops.push_back(wait);
    }
    vx_speech_stop(on_stopped);
    return wait;
}

void on_event(std::int32_t code, const char* raw) {
    auto& s = slots();
    std::optional<std::string> text;
    if (raw)
        text = valid_utf8(raw);
    switch (code) {
    case 10:
    case 11: {
        PendingStart start;
        {
            std::lock_guard lock(s.start_mutex);
            if (s.starts.empty())
                return;
            start = std::move(s.starts.front());
            s.starts.pop_front();
        }
        if (code == 11) {
            start.wait->answer(text.value_or("Couldn't start speech recognition."));
            return;
        }
        {
            // The session's events go to its own start from now on.
            std::lock_guard lock(s.emit_mutex);
            s.emit_token = start.token;
            s.emit = start.emit;
        }
        if (!start.wait->answer(std::nullopt)) {
            // Its start timed out and nobody owns this session: don't leave the microphone on.
            clear_emit_if(start.token);
            stop_bridge_for(start.token);
        }
        return;
    }
    case 20:
    case 21:
        availability_reply = std::make_pair(code == 20, text);
        return;
    case 30: {
        if (!text)
            return;
        auto tab = text->find('\t');
        if (tab == std::string::npos)
            return;
        std::lock_guard lock(s.devices_mutex);
        s.devices.push_back({.id = text->substr(0, tab), .name = text->substr(tab + 1)});
        return;
    }
    default:
        break;
    }
    Emitter emit;
    {
        std::lock_guard lock(s.emit_mutex);
        emit = s.emit;
    }
    if (!emit)
        return;
    switch (code) {
    case 1:
        (*emit)(speech_event::partial(text.value_or("")));
        break;
    case 2:
        (*emit)(speech_event::final_text(text.value_or("")));
        break;
    case 3:
        (*emit)(speech_event::error(text.value_or("")));
        break;
    case 4:
        (*emit)(speech_event::state("idle"));
        break;
    default:
        break;
    }
}

class SystemSession : public SpeechSession {
  public:
    explicit SystemSession(std::uint64_t token) : token_(token) {}
    void stop() override {
        if (auto wait = stop_bridge_for(token_)) {
            std::unique_lock lock(wait->mutex);
            wait->done.wait_for(lock, SystemEngine::stop_timeout, [&] { return wait->finished; });
        }
        // Whatever the bridge sends afterwards no longer reaches this session's page; a newer
        // session's events are left alone.
        clear_emit_if(token_);
    }

  private:
    std::uint64_t token_;
};

} // namespace

fw::Result<std::string> c_language(const std::string& tag) {
    if (tag.find('\0') != std::string::npos)
        return fw::fail("Invalid language tag.");
    return tag;
}

fw::Result<std::unique_ptr<SpeechSession>> SystemEngine::start(const StartRequest& request) {
    auto language = c_language(request.language);
    if (!language)
        return language.error();
    if (request.device && request.device->find('\0') != std::string::npos)
        return fw::fail("Invalid microphone id.");

    auto& s = slots();
    auto wait = std::make_shared<StartWait>();
    std::uint64_t token;
    {
        std::lock_guard order(s.bridge);
        token = ++s.next_token;
        s.owner = token;
        {
            std::lock_guard lock(s.start_mutex);
            s.starts.push_back({token, request.emit, wait});
        }
        vx_speech_start(language->c_str(), request.device ? request.device->c_str() : nullptr,
                        on_event);
    }

    std::unique_lock lock(wait->mutex);
    if (!wait->answered.wait_for(lock, start_timeout, [&] { return wait->outcome.has_value(); })) {
        // The entry stays queued to take this start's late answer, which then stops the session.
        wait->abandoned = true;
        return fw::fail("Timed out starting speech recognition.");
    }
    if (*wait->outcome)
        return fw::fail(**wait->outcome);
    return std::unique_ptr<SpeechSession>(std::make_unique<SystemSession>(token));
}

fw::Result<Availability> SystemEngine::availability(const std::string& language,
                                                    const std::filesystem::path&) {
    Availability answer{.backend = "apple"};
    auto tag = c_language(language);
    if (!tag) {
        answer.reason = "Invalid language tag.";
        return answer;
    }
    availability_reply.reset();
    vx_speech_availability(tag->c_str(), on_event);
    auto reply = std::exchange(availability_reply, std::nullopt);
    if (!reply) {
        answer.reason = "Speech recognition didn't respond.";
        return answer;
    }
    answer.available = reply->first;
    answer.reason = reply->second;
    return answer;
}

std::vector<InputDevice> SystemEngine::input_devices() {
    auto& s = slots();
    std::lock_guard listing(s.listing);
    {
        std::lock_guard lock(s.devices_mutex);
        s.devices.clear();
    }
    vx_speech_input_devices(on_event);
    std::lock_guard lock(s.devices_mutex);
    return std::exchange(s.devices, {});
}

std::string hint_text(const std::vector<std::string>& phrases) {
    std::string joined;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i)
            joined += '\n';
        for (char c : phrases[i])
            joined += (c == '\0' || c == '\n') ? ' ' : c;
    }
    return joined;
}

void SystemEngine::set_hints(const std::vector<std::string>& phrases) {
    vx_speech_set_hints(hint_text(phrases).c_str());
}

} // namespace plugins::speech
