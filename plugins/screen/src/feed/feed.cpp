/*
 * Moves packets from the recorder's callers to one muxer thread per feed. Producers push without
 * waiting; the thread takes packets in order, runs them through its own Muxer and passes non-empty
 * output to the sink. The channel is shared-owned, so the detached thread can keep draining it
 * after the Feed is gone.
 */
#include "feed.hpp"

#include "muxer.hpp"

#include <condition_variable>
#include <deque>
#include <thread>

namespace plugins::screen::feed {

class Channel {
  public:
    bool try_send(Packet packet) {
        {
            std::lock_guard lock(mutex_);
            // Full and closed look the same to the sender: the packet is lost.
            if (closed_ || queue_.size() >= channel_capacity)
                return false;
            queue_.push_back(std::make_unique<Packet>(std::move(packet)));
        }
        ready_.notify_one();
        return true;
    }
    // Waits for the next packet; nothing once the channel is closed and empty.
    std::unique_ptr<Packet> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        // Empty here implies closed; packets queued before the close are still delivered.
        if (queue_.empty())
            return nullptr;
        auto p = std::move(queue_.front());
        queue_.pop_front();
        return p;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<Packet>> queue_;
    bool closed_ = false;
};

Feed::Feed(bool sound, FeedSink sink) : channel_(std::make_shared<Channel>()) {
    std::thread([channel = channel_, sound, sink = std::move(sink)] {
        Muxer muxer(sound);
        while (auto packet = channel->receive()) {
            auto bytes = muxer.handle(*packet);
            if (!bytes.empty() && sink)
                sink(bytes);
        }
        // Sound still in the mix is dropped and no closing bytes are written: the stream is live.
    }).detach();
}

Feed::~Feed() {
    channel_->close();
}

void Feed::video(VideoFrame frame) {
    std::lock_guard lock(gate_mutex_);
    if (gate_closed_ && !frame.keyframe)
        return;
    // A keyframe is tried even while the gate is closed; if it is lost too, the gate stays closed.
    gate_closed_ = !channel_->try_send(std::move(frame));
}

void Feed::sound(SoundChunk chunk) {
    channel_->try_send(std::move(chunk));
}

} // namespace plugins::screen::feed
