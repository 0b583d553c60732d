#include "bridge/main_queue.hpp"

#include <utility>

namespace bridge {

void MainQueue::set(MainPost post) {
    std::lock_guard lock(mutex_);
    post_ = std::move(post);
}

bool MainQueue::post(std::function<void()> job) {
    // Held while posting, so that once set() returns no post reaches a detached loop.
    std::lock_guard lock(mutex_);
    if (!post_)
        return false;
    post_(std::move(job));
    return true;
}

} // namespace bridge
