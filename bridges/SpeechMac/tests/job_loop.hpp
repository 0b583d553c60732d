// A stand-in for the program's main loop in native tools: the bridge posts jobs, and the thread
// that runs the loop carries them out until its condition holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace speech_test {

struct JobLoop {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        ready.notify_one();
    }
    // Runs jobs until `done` holds (checked at least every 20 ms).
    void run_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        while (!done()) {
            ready.wait_for(lock, std::chrono::milliseconds(20), [&] { return !jobs.empty(); });
            while (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
        }
    }
    void run_until(std::chrono::steady_clock::time_point end) {
        run_until([end] { return std::chrono::steady_clock::now() >= end; });
    }
};

} // namespace speech_test
