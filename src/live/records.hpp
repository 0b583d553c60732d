// The records a live broadcast exchanges with the pages: the plan read from live_start, and the
// status and piece events written back. Keys are camelCase and go out in the order set here.
#pragma once

#include "fw/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::live {

struct PlanDestination {
    std::string id;
    std::vector<std::string> args;     // the relay's ffmpeg arguments
    std::optional<std::string> pieces; // broadcast name: this destination writes stream pieces
};

struct LiveCue {
    double start = 0;
    double end = 0;
    std::string text;
};

struct LiveCaptions {
    std::uint32_t fps = 0;
    std::vector<LiveCue> cues;
};

struct LivePlan {
    std::vector<std::string> encoder_args;
    bool from_stdin = false;
    std::vector<PlanDestination> destinations;
    bool screen = false;
    std::optional<LiveCaptions> captions;
};

// Reads a plan as the page sent it; the failure names the field or the record it expected.
fw::Result<LivePlan> read_plan(const fw::json& value);

enum class SessionState { starting, live, stopping, ended, failed };
enum class DestState { connecting, live, retrying, failed, ended };

const char* state_word(SessionState state);
const char* state_word(DestState state);

struct DestinationStatus {
    std::string id;
    DestState state = DestState::connecting;
    std::uint32_t retries = 0;
    std::optional<std::string> error;
    std::uint32_t kbps = 0;
    bool behind = false;
};

struct LiveStatus {
    std::uint32_t session = 0;
    SessionState state = SessionState::starting;
    std::optional<std::string> error;
    double seconds = 0;
    std::optional<double> speed;
    std::vector<DestinationStatus> destinations;
};

struct PieceEvent {
    std::uint32_t session = 0;
    std::string id;
    std::int64_t seq = -1;
    std::uint64_t bytes = 0;
    bool last = false;
};

fw::json to_json(const DestinationStatus& status);
fw::json to_json(const LiveStatus& status);
fw::json to_json(const PieceEvent& event);

} // namespace velmora::live
