/*
 * Lists the sound server's inputs and records from one of them, on a PulseAudio main loop that
 * moves only while the calling thread runs `iterate_until`. Connecting, listing and opening a
 * stream share one shape: start the request, then step the loop until it settles or a deadline
 * passes. A microphone owns its connection and collects fragments until a read can be filled.
 * Another thread takes part only through `interrupt`, which sets an atomic flag and wakes the
 * loop.
 */
#include "pulse.hpp"

#include <algorithm>
#include <cstring>
#include <pulse/pulseaudio.h>

namespace speechmac {
namespace {

using Clock = std::chrono::steady_clock;
// Applied twice when a microphone opens, once to the connection and once to the stream, so opening
// can take about ten seconds.
constexpr auto connect_timeout = std::chrono::seconds(5);
// A recording that delivers nothing for this long has stopped, whatever the server says.
constexpr auto silence_limit = std::chrono::seconds(2);

std::string server_error(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

} // namespace

std::unique_ptr<PulseConnection> PulseConnection::connect(std::chrono::milliseconds timeout,
                                                          std::string& error) {
    // Set up front so that each early return already carries a message; only success or a refusal
    // replaces it.
    error = server_unreachable;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return nullptr;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Velmora");
    if (!context) {
        pa_mainloop_free(loop);
        return nullptr;
    }
    // From here the connection owns loop and context, and its destructor frees both on the failure
    // paths below.
    auto connection = std::make_unique<PulseConnection>(Key{}, loop, context);
    auto failed = [&] {
        const int code = pa_context_errno(context);
        if (code == PA_ERR_ACCESS || code == PA_ERR_AUTHKEY)
            error = access_denied; // the server is there and said no
        return nullptr;
    };
    // Never start a server of our own: the user's session owns it.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failed();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            error.clear();
            return connection;
        }
        // A state that is good but not ready means keep waiting. A timeout leaves no access error
        // behind, so it reads as an unreachable server.
        if (!PA_CONTEXT_IS_GOOD(state) || !connection->iterate_until(deadline))
            return failed();
    }
}

// The context works through the loop's API, so the loop must be freed last.
PulseConnection::~PulseConnection() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
}

// Also false once the deadline has passed. That check matters: a negative timeout would make the
// poll block without limit. The rest is passed as an `int` of microseconds, so a deadline must lie
// less than about 35 minutes ahead.
bool PulseConnection::iterate_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    return pa_mainloop_prepare(loop_, static_cast<int>(left.count())) >= 0 &&
           pa_mainloop_poll(loop_) >= 0 && pa_mainloop_dispatch(loop_) >= 0;
}

void PulseConnection::wake() {
    pa_mainloop_wakeup(loop_);
}

std::optional<std::vector<InputSource>> list_inputs(std::chrono::milliseconds timeout) {
    std::string error;
    return list_inputs(timeout, error);
}

std::optional<std::vector<InputSource>> list_inputs(std::chrono::milliseconds timeout,
                                                    std::string& error) {
    // Taken before connecting, so connecting and listing share one time budget.
    const auto deadline = Clock::now() + timeout;
    auto connection = PulseConnection::connect(timeout, error);
    if (!connection)
        return std::nullopt;
    error = server_unreachable; // until the listing is in
    struct Listing {
        std::vector<InputSource> inputs;
        bool done = false;
    } listing;
    pa_operation* op = pa_context_get_source_info_list(
        connection->context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            // Runs inside `iterate_until` on this same thread, so the listing needs no lock. The
            // closing call has `eol` set and carries no source.
            auto* l = static_cast<Listing*>(data);
            if (eol) {
                l->done = true;
                return;
            }
            if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name)
                return;
            std::string id = info->name;
            std::string name = info->description && *info->description ? info->description : id;
            l->inputs.push_back({std::move(id), std::move(name)});
        },
        &listing);
    if (!op)
        return std::nullopt;
    while (!listing.done && connection->iterate_until(deadline)) {
    }
    // After a timeout the callback could still be due, and it points at the local `listing`;
    // cancelling keeps it from running later, when the connection closes.
    pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!listing.done) {
        if (pa_context_errno(connection->context()) == PA_ERR_ACCESS)
            error = access_denied;
        return std::nullopt;
    }
    error.clear();
    // An empty list is a valid answer here and differs from `nullopt`, which means the listing
    // failed.
    return listing.inputs;
}

std::unique_ptr<Microphone> Microphone::open(const std::string& source, const std::string& name,
                                             std::string& error) {
    auto connection = PulseConnection::connect(connect_timeout, error);
    if (!connection)
        return nullptr;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, sample_rate, 1};
    pa_stream* stream = pa_stream_new(connection->context(), "Speech recognition", &spec, nullptr);
    if (!stream) {
        error = "Couldn't record from the microphone: " + server_error(connection->context()) + ".";
        return nullptr;
    }
    // The microphone now owns stream and connection, so `refused` can read the error code first
    // and leave the cleanup to the destructor.
    auto mic = std::make_unique<Microphone>(Key{}, std::move(connection), stream);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // every field "as the server likes"
    // Asks for fragments of 1024 samples, 2048 bytes, which is 64 ms at 16 kHz; with the latency
    // flag below, the server aims its own latency at this size.
    attr.fragsize = 1024 * sizeof(std::int16_t);
    auto refused = [&] {
        auto code = pa_context_errno(mic->connection_->context());
        if (code == PA_ERR_ACCESS)
            error = access_denied;
        else if (source.empty())
            error = "Couldn't record from the microphone: " +
                    server_error(mic->connection_->context()) + ".";
        else
            error = "Couldn't use " + name + " (error " + std::to_string(code) + ").";
        return nullptr;
    };
    if (pa_stream_connect_record(stream, source.empty() ? nullptr : source.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0)
        return refused();
    const auto deadline = Clock::now() + connect_timeout;
    for (;;) {
        auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return mic;
        if (!PA_STREAM_IS_GOOD(state) || !mic->connection_->iterate_until(deadline))
            return refused();
    }
}

// This body runs before the members are destroyed, so the stream is released while its connection
// still exists.
Microphone::~Microphone() {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void Microphone::interrupt() {
    // The flag comes before the wake-up, so a reader roused by it finds the flag set at the top of
    // its loop. Nothing clears it again.
    interrupted_ = true;
    connection_->wake();
}

Microphone::Read Microphone::read(std::span<std::int16_t> out, std::string& error) {
    // Starts anew on each call, so time the caller spends between reads doesn't count as silence.
    auto last_sound = Clock::now();
    while (pending_.size() < out.size()) {
        if (interrupted_)
            return Read::interrupted;
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Three outcomes: no bytes means nothing is queued, bytes with null data means a hole, and
        // otherwise there are samples. The last two must be dropped before the next peek can move
        // on; an empty peek must not be.
        if (pa_stream_peek(stream_, &data, &bytes) < 0) {
            error = "The microphone stopped: " + server_error(connection_->context());
            return Read::failed;
        }
        if (bytes > 0) {
            if (data) { // a hole in the recording carries no data and is skipped
                auto* samples = static_cast<const std::int16_t*>(data);
                pending_.insert(pending_.end(), samples, samples + bytes / sizeof(std::int16_t));
            }
            pa_stream_drop(stream_);
            // Any delivery counts, even a hole or samples of a quiet room; the limit is about the
            // server sending nothing at all.
            last_sound = Clock::now();
            continue;
        }
        // Reached only when the queue is empty, so sound that arrived before a break is still
        // collected first.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_->context()))) {
            error = "The microphone stopped: " + server_error(connection_->context());
            return Read::failed;
        }
        if (Clock::now() - last_sound > silence_limit) {
            error = "The microphone stopped sending sound.";
            return Read::failed;
        }
        // The extra millisecond carries the wake-up past the strict `>` above: at exactly 2 s the
        // check would not fire yet. The result can be ignored because the next turn checks the
        // states and the clock itself.
        connection_->iterate_until(last_sound + silence_limit + std::chrono::milliseconds(1));
    }
    std::copy_n(pending_.begin(), out.size(), out.begin());
    // What is left over opens the next read: with 1500 samples pending and 1024 asked for, 476
    // stay. A read that fails or is interrupted leaves `out` untouched and keeps the pending
    // samples.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(out.size()));
    return Read::ok;
}

} // namespace speechmac
