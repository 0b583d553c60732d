// The queues between a live session's threads: unbounded, first in first out, closed by the
// sending side when the stream ends and by the receiving side when it stops taking blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::live {

// One read of the stream, stored once and shared read-only by every destination it goes to.
using Block = std::shared_ptr<const std::vector<std::uint8_t>>;

class BlockQueue {
  public:
    // False when the receiver has gone: the block is dropped.
    bool send(Block block) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_ || closed_)
                return false;
            blocks_.push_back(std::move(block));
        }
        ready_.notify_one();
        return true;
    }
    // The sender is done: the receiver takes what is queued, then sees the end.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // The receiver takes nothing more; what is queued is freed and later sends fail.
    void stop_receiving() {
        std::deque<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_gone_ = true;
            dropped.swap(blocks_);
        }
    }
    bool accepting() const {
        std::lock_guard lock(mutex_);
        return !receiver_gone_ && !closed_;
    }

    enum class Got { block, timeout, closed };
    // Waits up to `wait` for the next block (forever when nothing is given).
    Got receive(Block& out, std::optional<std::chrono::milliseconds> wait = std::nullopt) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !blocks_.empty() || closed_; };
        if (wait) {
            if (!ready_.wait_for(lock, *wait, ready))
                return Got::timeout;
        } else {
            ready_.wait(lock, ready);
        }
        if (blocks_.empty())
            return Got::closed;
        out = std::move(blocks_.front());
        blocks_.pop_front();
        return Got::block;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Block> blocks_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

} // namespace velmora::live
