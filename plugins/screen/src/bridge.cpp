/*
 * Turns the native recorder's callback-style calls into blocking ones and carries a live
 * recording's picture and sound into a feed. Requests go through `operate`, which numbers the
 * call, parks an `Answer` and sleeps until `on_reply` fills it or time runs out. One request runs
 * at a time, so a `stop` sent during a `pick` waits for the pick to end. A live `start` installs
 * the feed before asking the recorder to begin, `on_video` and `on_audio` copy buffers into it,
 * and `stop` takes it down whatever the answer was.
 */
#include "bridge.hpp"

#include "feed/feed.hpp"
#include "plugins/screen.hpp"

#include <condition_variable>
#include <glib.h>
#include <memory>
#include <mutex>

namespace plugins::screen::bridge {
namespace {

using fw::json;

// One answer, handed from whichever thread replies to the thread that waits.
struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    // Empty until the reply arrives, then whether the call succeeded and its text. Guarded by
    // `mutex`.
    std::optional<std::pair<bool, std::string>> value;
};

struct Pending {
    // 0 marks an empty slot; real calls are numbered from 1, as `last_call` is raised before use.
    std::uint64_t call = 0;
    std::shared_ptr<Answer> answer;
};

std::mutex CALL;
std::mutex REPLY;
Pending reply_slot; // guarded by REPLY
std::uint64_t last_call = 0; // guarded by CALL

// Lock order: FEED before the feed's own gate lock.
std::mutex FEED;
std::unique_ptr<feed::Feed> running_feed; // guarded by FEED

std::mutex native_mutex;
Native native_table = real_native();

// Returns a copy, so the lock isn't held while a native function runs.
Native native() {
    std::lock_guard lock(native_mutex);
    return native_table;
}

// Copies the text with invalid UTF-8 replaced, giving an empty string for null. GLib allocates the
// repaired text, hence the `g_free`.
std::string repaired(const char* text) {
    if (!text)
        return {};
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

void on_reply(std::uint64_t call, std::int32_t ok, const char* message) {
    std::string text = repaired(message);
    std::shared_ptr<Answer> answer;
    {
        std::lock_guard lock(REPLY);
        if (reply_slot.call != call || !reply_slot.answer)
            return; // an answer to a call nobody waits for any more
        // Taking the answer out of the slot means a second reply with the same number finds
        // nothing and is dropped.
        answer = std::move(reply_slot.answer);
        reply_slot = {};
    }
    std::lock_guard lock(answer->mutex);
    answer->value.emplace(ok != 0, std::move(text));
    answer->ready.notify_all();
}

// Sends one request and waits for its answer text.
fw::Result<std::string> operate(Op op, const std::string& request) {
    // Held through the whole wait, because there is only one reply slot.
    std::lock_guard call_lock(CALL);
    // The request travels as a C string, which would end early at a NUL.
    if (request.find('\0') != std::string::npos)
        return fw::fail("The request holds a NUL character.");
    const Native n = native();
    const std::uint64_t call = ++last_call;
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard lock(REPLY);
        // The slot is filled before the call goes out, since the reply may come on another thread
        // at once or even from inside `n.call`.
        reply_slot = Pending{call, answer};
    }
    n.call(op, call, request.c_str(), on_reply);
    std::unique_lock lock(answer->mutex);
    // The predicate is tested before sleeping, so a reply that came before this lock was taken
    // isn't missed.
    if (!answer->ready.wait_for(lock, n.timeouts.at(op), [&] { return answer->value.has_value(); })) {
        lock.unlock();
        std::lock_guard slot(REPLY);
        // Empties the slot only if it is still this call's; `on_reply` may have taken it already.
        // A reply under way then still writes to a live `Answer`, as it shares ownership.
        if (reply_slot.call == call)
            reply_slot = {};
        return fw::fail(no_answer);
    }
    auto [ok, text] = std::move(*answer->value);
    if (!ok)
        return fw::fail(std::move(text));
    return text;
}

fw::Result<json> read_json(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const std::exception& e) {
        return fw::fail(e.what());
    }
}

// Accepts 0 to 4294967295; negative and fractional numbers aren't stored as unsigned and fail the
// first test.
bool is_u32(const json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffu;
}

void on_video(const std::uint8_t* data, std::size_t length, std::int64_t pts_us,
              std::int32_t keyframe, std::int32_t width, std::int32_t height,
              const std::uint8_t* sps, std::size_t sps_length, const std::uint8_t* pps,
              std::size_t pps_length) {
    try {
        // Held while the frame is handed over, so `end_feed` can't destroy the feed in the middle
        // of it.
        std::lock_guard lock(FEED);
        if (!running_feed)
            return;
        // Copies the recorder's buffer, so the frame doesn't depend on it after the callback
        // returns; null gives an empty vector.
        auto bytes = [](const std::uint8_t* p, std::size_t n) {
            return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
        };
        running_feed->video(feed::VideoFrame{
            .data = bytes(data, length),
            .sps = bytes(sps, sps_length),
            .pps = bytes(pps, pps_length),
            .pts_us = pts_us,
            .width = static_cast<std::uint32_t>(std::max(width, 0)),
            .height = static_cast<std::uint32_t>(std::max(height, 0)),
            .keyframe = keyframe != 0,
        });
    } catch (...) {
        // never unwind into the recorder
    }
}

void on_audio(const float* samples, std::size_t frame_count, std::int32_t channels,
              double sample_rate, std::int64_t pts_us, std::int32_t source) {
    try {
        std::lock_guard lock(FEED);
        if (!running_feed)
            return;
        // A negative channel count becomes 0, which also makes the sample count 0. Otherwise 480
        // frames of 2 channels copy 960 floats.
        const auto ch = static_cast<std::uint32_t>(std::max(channels, 0));
        feed::SoundChunk chunk{
            .samples = samples ? std::vector<float>(samples, samples + frame_count * ch)
                               : std::vector<float>(),
            .channels = ch,
            .sample_rate = sample_rate,
            .time_us = pts_us,
            .source = static_cast<std::uint32_t>(std::max(source, 0)),
        };
        running_feed->sound(std::move(chunk));
    } catch (...) {
    }
}

} // namespace

Native real_native() {
    using namespace std::chrono;
    return Native{
        .available = vx_screen_available,
        .call = vx_screen_call,
        .set_feed = vx_screen_set_feed,
        .timeouts = {seconds(0), seconds(600), seconds(30), seconds(120), seconds(60)},
    };
}

void use_native(Native n) {
    std::lock_guard lock(native_mutex);
    native_table = n;
}

bool available() {
    return native().available() != 0;
}

fw::Result<json> pick(const json& pick_args) {
    auto text = operate(pick_op, pick_args.dump());
    if (!text)
        return text.error();
    auto value = read_json(*text);
    // JSON null is a valid answer and is passed on, not treated as a malformed selection.
    if (!value || value->is_null())
        return value;
    const json& v = *value;
    if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string() || !v.contains("name") ||
        !v["name"].is_string() || !v.contains("width") || !is_u32(v["width"]) ||
        !v.contains("height") || !is_u32(v["height"]))
        return fw::fail("The recorder's selection isn't a selection: " + *text);
    // Rebuilt from the checked fields, so anything else the recorder sent is left out.
    return json{{"kind", v["kind"]}, {"name", v["name"]}, {"width", v["width"]},
                {"height", v["height"]}};
}

fw::Result<json> snapshot() {
    auto text = operate(snapshot_op, "null");
    if (!text)
        return text.error();
    auto value = read_json(*text);
    if (!value)
        return value;
    // The error quotes only the first 200 bytes, because an answer holding an image can be very
    // long.
    if (!value->is_object() || !value->contains("dataUrl") || !(*value)["dataUrl"].is_string())
        return fw::fail("The recorder's snapshot isn't a snapshot: " + text->substr(0, 200));
    return json{{"dataUrl", (*value)["dataUrl"]}};
}

fw::Result<void> start(const json& native_start_args, bool live, bool sound) {
    if (live) {
        auto made = std::make_unique<feed::Feed>(sound, [](std::span<const std::uint8_t> bytes) {
            forward_feed(bytes);
        });
        // Declared outside the locked block, so a replaced feed is destroyed after FEED is
        // released.
        std::unique_ptr<feed::Feed> old;
        {
            std::lock_guard lock(FEED);
            old = std::exchange(running_feed, std::move(made));
        }
        // Callbacks are connected after the feed is in place and before the start request, so the
        // first frames find it.
        native().set_feed(on_video, on_audio);
    }
    auto text = operate(start_op, native_start_args.dump());
    fw::Result<void> result;
    // The answer's content isn't used, but it has to parse as JSON for the start to count.
    if (!text)
        result = text.error();
    else if (auto value = read_json(*text); !value)
        result = value.error();
    // A failed or unanswered live start takes its feed down again.
    if (!result.ok() && live)
        end_feed();
    return result;
}

fw::Result<json> stop() {
    auto text = operate(stop_op, "null");
    fw::Result<json> result = text ? read_json(*text) : fw::Result<json>(text.error());
    // Runs after the stop request, so frames delivered while the recorder finishes still reach the
    // feed, and before the result is checked, so a failed stop ends it too.
    end_feed();
    if (!result)
        return result;
    const json& v = *result;
    if (!v.is_object() || !v.contains("durationMs") || !v["durationMs"].is_number_unsigned())
        return fw::fail("The recorder's answer to stop has no duration: " + *text);
    return json{{"durationMs", v["durationMs"]}};
}

void end_feed() {
    native().set_feed(nullptr, nullptr); // the recorder stops calling in first
    std::unique_ptr<feed::Feed> gone;
    {
        std::lock_guard lock(FEED);
        // Leaves `running_feed` empty, so a late callback returns early; the feed itself is
        // destroyed once the lock is released.
        gone = std::move(running_feed);
    }
    // Dropping the feed closes its channel; its thread writes what is queued and ends alone.
}

} // namespace plugins::screen::bridge
