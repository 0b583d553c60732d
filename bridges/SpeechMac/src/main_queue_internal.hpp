// Posting to the main loop from inside the bridge, and a one-shot timer that fires there.
#pragma once

#include "SpeechMac/main_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace speechmac {

// Queues a job on the main loop; false (and the job dropped) when no main loop is attached.
bool post_main(std::function<void()> job);

// A one-shot timer for the main loop. arm() and cancel() are called on the main loop, and the
// job runs there; re-arming replaces the pending job, so only the latest one can fire.
class MainTimer {
  public:
    MainTimer();
    ~MainTimer();
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

    void arm(std::chrono::milliseconds delay, std::function<void()> job);
    void cancel();

  private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::uint64_t armed_ = 0;      // the arming the waiting thread serves
    std::uint64_t main_armed_ = 0; // the latest arming, read and written on the main loop only
    std::function<void()> job_;
    std::jthread thread_;
};

} // namespace speechmac
