/*
 * Runs jobs on two kinds of threads: a fixed set of workers for tasks, and detached threads,
 * started on demand, for jobs that may block. Both wait on their own condition variable and take
 * jobs from the front of their own queue, under one mutex that is released while a job runs.
 * Stopping drops jobs still queued; workers are joined, blocking threads are not.
 */
#include "fw/runtime.hpp"

#include "fw/log.hpp"
#include "fw/signal_stack.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

namespace fw {

// Blocking threads are detached and may outlive the runtime while a job still waits, so what
// they touch is shared with them.
struct Runtime::Shared {
    std::mutex mutex;
    std::condition_variable task_ready, blocking_ready;
    bool stopping = false;
    std::deque<Job> tasks, blocking;
    // Threads waiting for a job, including those notified but not yet awake; read and changed
    // under the mutex only.
    std::size_t blocking_idle = 0;
    std::size_t blocking_live = 0;
};

namespace {
// An exception that left a thread's function would end the whole process, so it is logged and
// dropped here.
void run_guarded(Runtime::Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        log::error(std::string("a task failed: ") + e.what());
    } catch (...) {
        log::error("a task failed");
    }
}
} // namespace

Runtime::Runtime(std::size_t workers) : shared_(std::make_shared<Shared>()) {
    // At least one worker is started even for 0, or spawned tasks would never run.
    for (std::size_t i = 0; i < (workers ? workers : 1); ++i)
        workers_.emplace_back([s = shared_] {
            const SignalStack signal_stack; // commands run here: an overflow is still reported
            std::unique_lock lock(s->mutex);
            for (;;) {
                s->task_ready.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
                if (s->stopping)
                    return;
                Job job = std::move(s->tasks.front());
                s->tasks.pop_front();
                lock.unlock();
                run_guarded(job);
                lock.lock();
            }
        });
}

Runtime::~Runtime() {
    {
        // The flag is set under the mutex so that a worker between its check and its wait can't
        // miss the wake-up.
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->task_ready.notify_all();
    shared_->blocking_ready.notify_all();
    // Waits for the task each worker is running, so a task that never returns holds up the
    // destructor.
    for (auto& t : workers_)
        t.join();
}

void Runtime::spawn(Job job) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tasks.push_back(std::move(job));
    }
    shared_->task_ready.notify_one();
}

void Runtime::spawn_blocking(Job job) {
    std::lock_guard lock(shared_->mutex);
    shared_->blocking.push_back(std::move(job));
    // The new job is already in the queue, so each queued job needs an idle thread of its own.
    // With one idle thread and two queued jobs, 1 >= 2 fails and another thread starts, rather
    // than leaving the second job behind the first.
    if (shared_->blocking_idle >= shared_->blocking.size()) {
        shared_->blocking_ready.notify_one();
        return;
    }
    ++shared_->blocking_live;
    std::thread([s = shared_] {
        const SignalStack signal_stack;
        std::unique_lock lock(s->mutex);
        for (;;) {
            ++s->blocking_idle;
            // An idle thread lingers a while for the next job before it ends.
            bool woke = s->blocking_ready.wait_for(lock, std::chrono::seconds(10), [&] {
                return s->stopping || !s->blocking.empty();
            });
            --s->blocking_idle;
            // woke is false only when the time ran out with the queue still empty, so no job is
            // left behind by a thread that ends.
            if (s->stopping || !woke)
                break;
            Job job = std::move(s->blocking.front());
            s->blocking.pop_front();
            lock.unlock();
            run_guarded(job);
            lock.lock();
        }
        --s->blocking_live;
    }).detach();
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->blocking_live;
}

} // namespace fw
