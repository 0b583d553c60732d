// The plugin's side of the screen bridge: one recorder operation at a time, each waiting for its
// own answer, and the live feed's installation.
#pragma once

#include "ScreenMac/screen_bridge.h"
#include "fw/ipc.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace plugins::screen::bridge {

enum Op : std::int32_t { pick_op = 1, snapshot_op = 2, start_op = 3, stop_op = 4 };

// The module behind the bridge and how long each operation may take (indexed by op). Tests put a
// stand-in here to force what the real recorder can't show.
struct Native {
    std::int32_t (*available)();
    void (*call)(std::int32_t op, std::uint64_t call, const char* request, vx_screen_reply reply);
    void (*set_feed)(vx_screen_video video, vx_screen_audio audio);
    std::array<std::chrono::milliseconds, 5> timeouts;
};
Native real_native();
void use_native(Native native);

bool available();
// A Selection record, or null when the user cancelled.
fw::Result<fw::json> pick(const fw::json& pick_args);
fw::Result<fw::json> snapshot();
// With "live" set, the feed runs from before the recorder is asked until stop (or this start's
// failure) ends it.
fw::Result<void> start(const fw::json& native_start_args, bool live, bool sound);
fw::Result<fw::json> stop();
void end_feed();

inline constexpr const char* no_answer = "Screen recording didn't respond.";

} // namespace plugins::screen::bridge
