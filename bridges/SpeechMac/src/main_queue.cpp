/*
 * Carries work to the main loop through a replaceable post function, and builds a one-shot timer
 * on top of it. The timer's thread only waits: when a deadline passes it posts the job, and the
 * loop runs it if no later arm or cancel has changed the token.
 */
#include "main_queue_internal.hpp"

#include <utility>

namespace speechmac {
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

// The post function must only queue the job: if it ran one that posts again, this thread would
// lock the same mutex twice.
bool post_main(std::function<void()> job) {
    auto& q = queue();
    // Held while posting, so that once set_main_queue returns no post reaches a detached loop.
    std::lock_guard lock(q.mutex);
    if (!q.post)
        return false;
    q.post(std::move(job));
    return true;
}

MainTimer::MainTimer() : thread_([this](std::stop_token stop) { run(stop); }) {}

MainTimer::~MainTimer() {
    thread_.request_stop();
    wake_.notify_all();
}

void MainTimer::arm(std::chrono::milliseconds delay, std::function<void()> job) {
    // main_armed_ is compared again inside the posted job, so arm and cancel belong on the loop
    // that runs those jobs.
    const auto token = ++main_armed_;
    {
        std::lock_guard lock(mutex_);
        deadline_ = std::chrono::steady_clock::now() + delay;
        armed_ = token;
        job_ = std::move(job);
    }
    wake_.notify_all();
}

void MainTimer::cancel() {
    ++main_armed_; // a job already posted for an older arming finds itself stale
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
        job_ = nullptr;
    }
    wake_.notify_all();
}

void MainTimer::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!deadline_) {
            wake_.wait(lock, stop, [&] { return deadline_.has_value(); });
            continue;
        }
        const auto when = *deadline_;
        const auto token = armed_;
        if (wake_.wait_until(lock, stop, when,
                             [&] { return deadline_ != when || armed_ != token; }))
            continue; // re-armed or cancelled meanwhile
        if (stop.stop_requested())
            return;
        // Job and deadline are taken before unlocking, so an arm that comes in meanwhile is kept
        // for the next round. Posting happens unlocked, so arm and cancel never wait for the post
        // function.
        auto job = std::move(job_);
        deadline_.reset();
        lock.unlock();
        post_main([this, token, job = std::move(job)] {
            if (token == main_armed_ && job)
                job();
        });
        lock.lock();
    }
}

} // namespace speechmac
