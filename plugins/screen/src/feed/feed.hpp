// One live screen feed: a bounded channel of 240 packets that producers never wait on, the
// keyframe gate, and the muxer thread that writes the stream to the sink.
#pragma once

#include "packets.hpp"
#include "plugins/screen.hpp"

#include <memory>
#include <mutex>

namespace plugins::screen::feed {

inline constexpr std::size_t channel_capacity = 240;

class Channel;

class Feed {
  public:
    // Starts the muxer thread. Dropping the Feed closes the channel: the thread writes what is
    // still queued and ends on its own; nobody waits for it.
    Feed(bool sound, FeedSink sink);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // After a frame was lost, frames up to the next keyframe are dropped too, so the decoder never
    // sees a frame whose references are missing.
    void video(VideoFrame frame);
    // A full channel loses the chunk.
    void sound(SoundChunk chunk);

  private:
    std::shared_ptr<Channel> channel_;
    std::mutex gate_mutex_;
    bool gate_closed_ = false;
};

} // namespace plugins::screen::feed
