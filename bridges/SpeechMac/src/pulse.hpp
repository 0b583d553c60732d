// The microphone through the sound server (PulseAudio, or PipeWire's PulseAudio service): the list
// of inputs and a 16 kHz mono recording read on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace speechmac {

inline constexpr unsigned sample_rate = 16000;

struct InputSource {
    std::string id;   // the server's persistent source name
    std::string name; // its description, for people
};

// What the user reads when the sound server can't be used at all.
inline constexpr const char* access_denied = "Microphone permission was denied.";
inline constexpr const char* server_unreachable =
    "Couldn't reach the sound server (PulseAudio or PipeWire), so no microphone can be used.";

// The server's inputs in its own order, without the monitors of its outputs; nothing when the
// server can't be reached or listed within the time, with `error` saying which.
std::optional<std::vector<InputSource>> list_inputs(std::chrono::milliseconds timeout,
                                                    std::string& error);
std::optional<std::vector<InputSource>> list_inputs(std::chrono::milliseconds timeout);

// One connection to the server, owned by the thread that uses it.
class PulseConnection {
  public:
    // nullptr when the server doesn't answer within the time, with the user's sentence: refused
    // access, or a server that isn't there.
    static std::unique_ptr<PulseConnection> connect(std::chrono::milliseconds timeout,
                                                    std::string& error);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    // Runs the loop once, waiting at most until the deadline; false when the loop failed.
    bool iterate_until(std::chrono::steady_clock::time_point deadline);
    // From any thread: makes a waiting iteration return.
    void wake();

    struct Key {
        explicit Key() = default;
    };
    PulseConnection(Key, pa_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {}

  private:
    pa_mainloop* loop_;
    pa_context* context_;
};

class Microphone {
  public:
    enum class Read { ok, interrupted, failed };

    // Opens `source` (empty: the server's default). On failure, nullptr and the user's sentence.
    static std::unique_ptr<Microphone> open(const std::string& source, const std::string& name,
                                            std::string& error);
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Fills `out` with the next samples; `error` says why when it fails.
    Read read(std::span<std::int16_t> out, std::string& error);
    // From any thread: ends a waiting read with `interrupted` (and every later one).
    void interrupt();

    struct Key {
        explicit Key() = default;
    };
    Microphone(Key, std::unique_ptr<PulseConnection> connection, pa_stream* stream)
        : connection_(std::move(connection)), stream_(stream) {}

  private:
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_;
    std::vector<std::int16_t> pending_;
    std::atomic<bool> interrupted_ = false;
};

} // namespace speechmac
