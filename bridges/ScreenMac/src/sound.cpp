/*
 * Records from the sound server on PulseAudio's own loop thread and passes each fragment, stamped
 * with the time it was heard, to the caller's sink. Starting connects a context, opens one stream
 * for each wanted source and waits until all are ready. State owns the loop, context and streams,
 * and its destructor takes them down, on a failed start as well. Once the loop thread runs, the
 * starting thread touches these objects only with the loop's lock held.
 */
#include "sound.hpp"

#include <chrono>
#include <pulse/pulseaudio.h>
#include <thread>
#include <time.h>

namespace screenmac {

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct SoundCapture::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::vector<std::pair<pa_stream*, SoundSource>> streams;
    Sink sink;

    // The thread is stopped first, so no callback can run while the streams are released. Stopping
    // joins that thread and must be done without the loop's lock, which is why start unlocks
    // before its error returns. The loop is freed last because the context works through its API.
    ~State() {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        for (auto& [stream, source] : streams) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }
};

namespace {

constexpr auto connect_timeout = std::chrono::seconds(2);

struct Reader {
    SoundCapture::State* state;
    SoundSource source;
};

// Runs on the loop thread with its lock held. The callback data is shared by both streams, so the
// source is found by looking the stream up in the list.
void on_read(pa_stream* stream, size_t, void* data) {
    auto* state = static_cast<SoundCapture::State*>(data);
    SoundSource source = system_sound;
    for (auto& [s, src] : state->streams)
        if (s == stream)
            source = src;
    const void* bytes = nullptr;
    size_t length = 0;
    // Several fragments may be waiting. A peek of length 0 means the buffer is empty and there is
    // nothing to drop; any other peek, a hole included, must be followed by a drop or the same
    // fragment comes back.
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0)
            return;
        if (bytes) { // a hole (no data) is skipped
            const auto* samples = static_cast<const float*>(bytes);
            const std::size_t count = length / sizeof(float);
            // A frame is two floats, left and right: 7680 bytes are 1920 floats, or 960 frames,
            // which last 20 ms.
            const std::int64_t frames = static_cast<std::int64_t>(count / 2);
            // The size and sign of the latency come separately; a monitor stream can report a
            // negative one, for sound read before it is played. With a lag of 5000 µs and 960
            // frames, the chunk is dated 25000 µs before now. Without timing data yet, the lag
            // stays 0.
            pa_usec_t latency = 0;
            int negative = 0;
            std::int64_t lag = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) == 0)
                lag = negative ? -static_cast<std::int64_t>(latency) : static_cast<std::int64_t>(latency);
            // The newest frame was heard `lag` ago; the chunk began its own length before that.
            const std::int64_t time = monotonic_us() - lag - frames * 1000000 / sound_rate;
            SoundChunk chunk{source, std::vector<float>(samples, samples + frames * 2), time};
            if (state->sink)
                state->sink(std::move(chunk));
        }
        pa_stream_drop(stream);
    }
}

void on_state(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
}

void on_stream_state(pa_stream*, void* data) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
}

// Waits (the loop's lock held) until `ready` says yes or no, or the deadline passes.
template <typename F> int wait_for(pa_threaded_mainloop* loop, F ready,
                                   std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int r = ready();
        if (r != 0)
            return r;
        // Tested after ready(), so the state is looked at once even when the deadline has already
        // passed; 0 therefore means a timeout and -1 a failure.
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        // The loop thread signals on every state change; a short sleep covers a missed one.
        pa_threaded_mainloop_unlock(loop);
        // The lock is free during the sleep because the loop thread needs it to change the very
        // state waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(loop);
    }
}

} // namespace

SoundCapture::SoundCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundCapture::~SoundCapture() = default;

// Blocks the caller until the sound runs or an error is known. The sink can be called before this
// returns, since a stream that is ready delivers while another is still awaited.
std::unique_ptr<SoundCapture> SoundCapture::start(bool system, bool microphone, Sink sink,
                                                  std::string& error) {
    auto state = std::make_unique<State>();
    state->sink = std::move(sink);
    state->loop = pa_threaded_mainloop_new();
    if (!state->loop) {
        error = "Couldn't reach the sound server: out of memory";
        return nullptr;
    }
    pa_threaded_mainloop_set_name(state->loop, "screen-sound");
    state->context = pa_context_new(pa_threaded_mainloop_get_api(state->loop), "Velmora screen");
    pa_context_set_state_callback(state->context, on_state, state->loop);
    const auto deadline = std::chrono::steady_clock::now() + connect_timeout;
    // Queued before the loop thread exists, so no lock is needed yet. NOAUTOSPAWN keeps the
    // library from launching a server when none runs.
    if (pa_context_connect(state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = std::string("Couldn't reach the sound server: ") +
                pa_strerror(pa_context_errno(state->context));
        return nullptr;
    }
    if (pa_threaded_mainloop_start(state->loop) < 0) {
        error = "Couldn't reach the sound server: its loop didn't start";
        return nullptr;
    }
    pa_threaded_mainloop_lock(state->loop);
    const int connected = wait_for(state->loop, [&] {
        auto s = pa_context_get_state(state->context);
        return s == PA_CONTEXT_READY ? 1 : !PA_CONTEXT_IS_GOOD(s) ? -1 : 0;
    }, deadline);
    if (connected != 1) {
        error = std::string("Couldn't reach the sound server: ") +
                (connected == 0 ? "no answer within 2 seconds"
                                : pa_strerror(pa_context_errno(state->context)));
        pa_threaded_mainloop_unlock(state->loop);
        return nullptr;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sound_rate, 2};
    // The largest maxlength leaves the buffer's limit to the server; a fragsize of 20 ms is 7680
    // bytes here. The fields left at zero matter only for playback.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    // The monitor name stands for what the default output plays; a null device means the default
    // input.
    for (auto [wanted, source, device] :
         {std::tuple{system, system_sound, "@DEFAULT_MONITOR@"},
          std::tuple{microphone, microphone_sound, static_cast<const char*>(nullptr)}}) {
        if (!wanted)
            continue;
        pa_stream* stream = pa_stream_new(state->context,
                                          source == system_sound ? "System sound" : "Microphone",
                                          &spec, nullptr);
        if (!stream) {
            error = std::string("Couldn't record sound: ") + pa_strerror(pa_context_errno(state->context));
            pa_threaded_mainloop_unlock(state->loop);
            return nullptr;
        }
        // Listed before it is connected, so that State releases it on an error and on_read can
        // find its source.
        state->streams.emplace_back(stream, source);
        pa_stream_set_state_callback(stream, on_stream_state, state->loop);
        // The raw pointer stays good after start returns: moving the unique_ptr into SoundCapture
        // doesn't move the State.
        pa_stream_set_read_callback(stream, on_read, state.get());
        // The two timing flags keep latency figures fresh and interpolated, which on_read relies
        // on to date its chunks.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(stream, device, &attr, flags) < 0) {
            error = std::string("Couldn't record sound: ") + pa_strerror(pa_context_errno(state->context));
            pa_threaded_mainloop_unlock(state->loop);
            return nullptr;
        }
    }
    // Each stream gets its own two seconds, so with both sources start may take about six in all.
    for (auto& [stream, source] : state->streams) {
        pa_stream* s = stream;
        const int ready = wait_for(state->loop, [&] {
            auto st = pa_stream_get_state(s);
            return st == PA_STREAM_READY ? 1 : !PA_STREAM_IS_GOOD(st) ? -1 : 0;
        }, std::chrono::steady_clock::now() + connect_timeout);
        if (ready != 1) {
            error = std::string("Couldn't record sound: ") +
                    (ready == 0 ? "the sound server didn't answer"
                                : pa_strerror(pa_context_errno(state->context)));
            pa_threaded_mainloop_unlock(state->loop);
            return nullptr;
        }
    }
    pa_threaded_mainloop_unlock(state->loop);
    return std::unique_ptr<SoundCapture>(new SoundCapture(std::move(state)));
}

} // namespace screenmac
