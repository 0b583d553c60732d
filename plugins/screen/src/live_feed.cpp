#include "plugins/screen.hpp"

namespace plugins::screen {

LiveFeedSlot LIVE_FEED;

void set_live_feed(FeedSink sink) {
    FeedSink old;
    {
        std::lock_guard lock(LIVE_FEED.mutex);
        old = std::exchange(LIVE_FEED.sink, std::move(sink));
    }
    // The old sink is dropped outside the lock: its destructor may take the sessions' lock.
}

void forward_feed(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(LIVE_FEED.mutex);
    if (LIVE_FEED.sink)
        LIVE_FEED.sink(bytes);
}

} // namespace plugins::screen
