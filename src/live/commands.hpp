// The bodies of the live session commands over the session table.
#pragma once

#include "fw/result.hpp"
#include "live/records.hpp"
#include "live/session.hpp"
#include "live/write_request.hpp"
#include "live_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>

namespace velmora::live {

// Takes runs of the screen recording's live stream for one session.
using ScreenSink = std::function<void(std::span<const std::uint8_t>)>;

struct CommandEnvironment {
    Environment session;
    std::filesystem::path cache;   // the app cache folder
    std::filesystem::path runtime; // the user's private runtime folder, or empty
    // Installs the sink in the screen plugin; called without the sessions' lock held.
    std::function<void(ScreenSink)> install_screen_sink;
};

fw::Result<std::uint32_t> live_start(const std::shared_ptr<LiveState>& state, LivePlan plan,
                                     const CommandEnvironment& env);
fw::Result<void> live_write(LiveState& state, WriteRequest request);
// An unknown session is no failure.
void live_stop(LiveState& state, std::uint32_t session);

// The sink bound to one session: queues a copy of each run while the session takes the feed.
ScreenSink screen_sink(std::weak_ptr<LiveState> state, std::uint32_t session);

} // namespace velmora::live
