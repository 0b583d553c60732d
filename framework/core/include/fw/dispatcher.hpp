// Posting work to the main loop from any thread.
#pragma once

#include <functional>

namespace fw {

class Dispatcher {
  public:
    virtual ~Dispatcher() = default;
    // Queues a job for the main loop; jobs run in the order posted.
    virtual void post(std::function<void()> job) = 0;
    virtual bool on_main_thread() const = 0;

    // Runs a job on the main loop and waits for it (never call from the main thread with a lock
    // the main thread may need). On the main thread it runs at once.
    void run_sync(const std::function<void()>& job);
};

} // namespace fw
