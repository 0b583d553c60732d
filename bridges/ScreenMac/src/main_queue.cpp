#include "main_queue.hpp"

#include <mutex>

namespace screenmac {
namespace {

struct Queue {
    std::mutex mutex;
    MainPost post;
};

Queue& queue() {
    static Queue q;
    return q;
}

} // namespace

void set_main_queue(MainPost post) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.post = std::move(post);
}

bool post_main(std::function<void()> job) {
    auto& q = queue();
    // Held while posting, so that once set_main_queue returns no post reaches a detached loop.
    std::lock_guard lock(q.mutex);
    if (!q.post)
        return false;
    q.post(std::move(job));
    return true;
}

} // namespace screenmac
