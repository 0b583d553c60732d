/*
 * Keeps one process-wide bridge::MainQueue that set_main_queue fills and post_main posts through,
 * built on first use.
 */
#include "main_queue.hpp"

#include <utility>

namespace screenmac {
namespace {

bridge::MainQueue& queue() {
    static bridge::MainQueue q;
    return q;
}

} // namespace

void set_main_queue(MainPost post) {
    queue().set(std::move(post));
}

bool post_main(std::function<void()> job) {
    return queue().post(std::move(job));
}

} // namespace screenmac
