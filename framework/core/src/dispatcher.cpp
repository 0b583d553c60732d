/*
 * Runs a job on the main thread and returns after it has finished, whichever thread asks.
 */
#include "fw/dispatcher.hpp"

#include <future>

namespace fw {

void Dispatcher::run_sync(const std::function<void()>& job) {
    // Posting and then waiting here would block the very thread that has to run the job.
    if (on_main_thread()) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        job();
        done.set_value();
    });
    finished.wait();
}

} // namespace fw
