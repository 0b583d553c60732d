// The "screen" plugin: native screen recording into the library, and the live Matroska stream of
// a screen recording started with the live flag.
#pragma once

#include "fw/plugin.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace plugins::screen {

fw::Plugin init();

// Takes one run of the live Matroska stream. Called on the feed's own thread, with LIVE_FEED held.
using FeedSink = std::function<void(std::span<const std::uint8_t> bytes)>;

// The one slot for the live session's sink. It outlives recordings: only set_live_feed changes it.
// Lock order: LIVE_FEED before the live sessions' own lock, never after it.
struct LiveFeedSlot {
    std::mutex mutex;
    FeedSink sink;
};
extern LiveFeedSlot LIVE_FEED;

// Replaces the installed sink (an empty function empties the slot). Call it without holding the
// live sessions' lock.
void set_live_feed(FeedSink sink);

// Hands a run of stream bytes to the installed sink, holding LIVE_FEED during the call; with no
// sink the bytes are dropped.
void forward_feed(std::span<const std::uint8_t> bytes);

} // namespace plugins::screen
