/*
 * Records a microphone through PulseAudio on a thread of its own. spawn_capture starts the thread,
 * which connects, picks a source, reads its format and opens a stream, then reports success or the
 * error through the `started` promise. After a success it loops until the shared stop flag is set:
 * each block is mixed to mono, resampled and appended to the shared buffer under its mutex. A
 * failure during recording goes out through the emitter and does not end the thread. The device
 * functions at the end serve the choice of source and the listing of inputs.
 */
#include "capture.hpp"

#include "pulse.hpp"
#include "resampler.hpp"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>

namespace plugins::speech {
namespace {

using Clock = std::chrono::steady_clock;
// Applies to each wait separately (connecting, listing, each query, the stream's start), so
// opening can take several times this long.
constexpr auto server_timeout = std::chrono::seconds(5);

// Runs one server operation to its end on the capture thread's own connection.
template <typename Done>
bool wait_for(speechmac::PulseConnection& c, pa_operation* op, const Done& done) {
    // PulseAudio returns a null operation when the request couldn't be sent, and then no callback
    // would ever set `done`.
    if (!op)
        return false;
    const auto deadline = Clock::now() + server_timeout;
    while (!done() && c.iterate_until(deadline)) {
    }
    // After a time-out the operation may still be pending, and its callback would write to an
    // answer on the caller's stack that is gone by then. Cancelling prevents that.
    pa_operation_cancel(op);
    pa_operation_unref(op);
    return done();
}

// Empty when the server doesn't answer in time or names no default source; pick_device turns that
// into an error.
std::string default_source(speechmac::PulseConnection& c) {
    struct Answer {
        std::string name;
        bool done = false;
    } answer;
    wait_for(c,
             pa_context_get_server_info(
                 c.context(),
                 [](pa_context*, const pa_server_info* info, void* p) {
                     auto* a = static_cast<Answer*>(p);
                     if (info && info->default_source_name)
                         a->name = info->default_source_name;
                     a->done = true;
                 },
                 &answer),
             [&] { return answer.done; });
    return answer.name;
}

struct SourceSpec {
    pa_sample_spec spec{};
    bool found = false, done = false;
};

SourceSpec source_spec(speechmac::PulseConnection& c, const std::string& name) {
    SourceSpec s;
    wait_for(c,
             pa_context_get_source_info_by_name(
                 c.context(), name.c_str(),
                 [](pa_context*, const pa_source_info* info, int eol, void* p) {
                     auto* s = static_cast<SourceSpec*>(p);
                     // The callback comes once with the source and once more to end the list. A
                     // failed lookup also arrives as a nonzero eol, so the wait ends with `found`
                     // still false.
                     if (eol) {
                         s->done = true;
                         return;
                     }
                     if (info) {
                         s->spec = info->sample_spec;
                         s->found = true;
                     }
                 },
                 &s),
             [&] { return s.done; });
    return s;
}

// Converts one block of interleaved frames to mono floats.
void mix(const void* data, std::size_t bytes, const pa_sample_spec& spec, std::vector<float>& mono) {
    const std::size_t channels = spec.channels, width = pa_sample_size(&spec);
    // 1920 bytes of 16-bit stereo are 1920 / (2 * 2) = 480 frames.
    const std::size_t frames = bytes / (width * channels);
    mono.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const std::size_t i = f * channels + ch;
            switch (spec.format) {
            case PA_SAMPLE_S16NE:
                sum += static_cast<const std::int16_t*>(data)[i] * (1.0f / 32768.0f);
                break;
            case PA_SAMPLE_S32NE:
                // Scaled in double, since a float's 24-bit mantissa can't hold each 32-bit sample
                // exactly; narrowed only afterwards.
                sum += static_cast<float>(static_cast<const std::int32_t*>(data)[i] *
                                          (1.0 / 2147483648.0));
                break;
            // open() lets only three formats through, so what is left here is native-endian float.
            // A format added there needs its own case here.
            default:
                sum += static_cast<const float*>(data)[i];
            }
        }
        mono[f] = sum / static_cast<float>(channels);
    }
}

class Capture {
  public:
    Capture(std::optional<std::string> device, std::shared_ptr<SampleBuffer> buffer, Emitter emit,
            std::shared_ptr<std::atomic<bool>> stop)
        : device_(std::move(device)), buffer_(std::move(buffer)), emit_(std::move(emit)),
          stop_(std::move(stop)) {}

    // Reports the outcome of open() before recording starts, so whoever holds the future learns of
    // a failure without waiting for the session's end.
    void run(std::promise<fw::Result<void>> started) {
        auto ready = open();
        const bool ok = ready.ok();
        started.set_value(std::move(ready));
        if (ok)
            record();
        // Also needed after a failed open(), which may have created the stream already. It is
        // released here while the connection still exists.
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

  private:
    fw::Result<void> open() {
        std::string error;
        connection_ = speechmac::PulseConnection::connect(server_timeout, error);
        if (!connection_)
            return fw::fail(error);
        auto devices = speechmac::list_inputs(server_timeout, error);
        if (!devices)
            return fw::fail(error);
        std::vector<InputDevice> inputs;
        for (auto& d : *devices)
            inputs.push_back({.id = d.id, .name = d.name});
        // The server's default is only the fallback; pick_device decides whether it is used.
        auto source = pick_device(inputs, device_, default_source(*connection_));
        if (!source)
            return source.error();
        const auto found = source_spec(*connection_, *source);
        if (!found.found)
            return fw::fail("Couldn't read the microphone's format.");
        spec_ = found.spec;
        if (spec_.format != PA_SAMPLE_S16NE && spec_.format != PA_SAMPLE_S32NE &&
            spec_.format != PA_SAMPLE_FLOAT32NE)
            return fw::fail(std::string("Unsupported microphone format ") +
                            pa_sample_format_to_string(spec_.format) + ".");
        resampler_.emplace(static_cast<double>(spec_.rate));
        stream_ = pa_stream_new(connection_->context(), "Speech recognition", &spec_, nullptr);
        if (!stream_)
            return fw::fail(server_error());
        pa_buffer_attr attr;
        // All bits set means "server's default" in each of these fields. Only the fragment size is
        // then chosen: 20 ms, which is 3840 bytes for 48 kHz 16-bit stereo.
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec_));
        if (pa_stream_connect_record(stream_, source->c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return fw::fail(server_error());
        const auto deadline = Clock::now() + server_timeout;
        // The stream connects asynchronously, so the connection is iterated until the stream is
        // ready, has failed or the deadline passes.
        for (;;) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return {};
            if (!PA_STREAM_IS_GOOD(state) || !connection_->iterate_until(deadline))
                return fw::fail(server_error());
        }
    }

    std::string server_error() const {
        return std::string("Couldn't record from the microphone: ") +
               pa_strerror(pa_context_errno(connection_->context())) + ".";
    }

    void record() {
        bool broken = false;
        std::vector<float> mono, out;
        while (!stop_->load()) {
            // Waits at most 50 ms at a time, so the stop flag is noticed soon even when no sound
            // arrives.
            connection_->iterate_until(Clock::now() + std::chrono::milliseconds(50));
            if (broken)
                continue;
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Takes every fragment that is ready. Zero bytes means that nothing is left, and then
            // there is nothing to drop either.
            while (pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
                // Null data with a nonzero length is a hole in the recording: it adds no samples
                // but must still be dropped to move on.
                if (data) {
                    mix(data, bytes, spec_, mono);
                    out.clear();
                    resampler_->push(mono, out);
                    // Mixing and resampling are done before the lock is taken, so the recogniser
                    // waits only for the append.
                    std::lock_guard lock(buffer_->mutex);
                    buffer_->samples.insert(buffer_->samples.end(), out.begin(), out.end());
                }
                pa_stream_drop(stream_);
            }
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_->context()))) {
                broken = true; // said once; the session goes on until it is stopped
                if (emit_ && *emit_)
                    (*emit_)(speech_event::error(
                        std::string("Microphone error: ") +
                        pa_strerror(pa_context_errno(connection_->context()))));
            }
        }
    }

    std::optional<std::string> device_;
    std::shared_ptr<SampleBuffer> buffer_;
    Emitter emit_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::unique_ptr<speechmac::PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    // Empty until open() has read the source's rate, which its construction needs.
    std::optional<Resampler> resampler_;
};

} // namespace

// A server that can't be reached gives an empty list and no error.
std::vector<InputDevice> list_input_devices() {
    std::vector<InputDevice> out;
    if (auto devices = speechmac::list_inputs(server_timeout))
        for (auto& d : *devices)
            out.push_back({.id = d.id, .name = d.name});
    return out;
}

// Looks through all ids before any name, so a device whose name equals another's id can't take its
// place. Among equal names the first wins.
std::optional<InputDevice> input_device_named(const std::vector<InputDevice>& devices,
                                              const std::string& name) {
    for (const auto& d : devices)
        if (d.id == name)
            return d;
    for (const auto& d : devices)
        if (d.name == name)
            return d;
    return std::nullopt;
}

std::optional<std::string> device_id(const InputDevice& device) {
    if (device.id.empty())
        return std::nullopt;
    return device.id;
}

fw::Result<std::string> pick_device(const std::vector<InputDevice>& devices,
                                    const std::optional<std::string>& requested,
                                    const std::string& default_source) {
    // Once the variable is set it decides alone: a name that matches no device is an error and
    // doesn't fall back to the request or the default.
    if (const char* forced = std::getenv("VX_SPEECH_INPUT_DEVICE")) {
        if (auto d = input_device_named(devices, forced); d && device_id(*d))
            return *device_id(*d);
        return fw::fail(std::string("No input device named \"") + forced + "\".");
    }
    // A requested device that is no longer there is passed over without an error, and the default
    // is used.
    if (requested)
        if (auto d = input_device_named(devices, *requested); d && device_id(*d))
            return *device_id(*d);
    if (default_source.empty() || devices.empty())
        return fw::fail("No microphone was found.");
    return default_source;
}

// The caller has to join or detach the returned thread, which ends after `stop` becomes true or
// when opening fails. The lambda is mutable because the promise can only be moved into run().
std::thread spawn_capture(std::optional<std::string> device, std::shared_ptr<SampleBuffer> buffer,
                          Emitter emit, std::shared_ptr<std::atomic<bool>> stop,
                          std::promise<fw::Result<void>> started) {
    return std::thread([capture = std::make_shared<Capture>(std::move(device), std::move(buffer),
                                                             std::move(emit), std::move(stop)),
                        started = std::move(started)]() mutable {
        // Linux allows 15 characters for a thread's name; a longer one would be refused.
        pthread_setname_np(pthread_self(), "speech-capture");
        capture->run(std::move(started));
    });
}

} // namespace plugins::speech
