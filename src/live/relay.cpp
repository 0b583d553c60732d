/*
 * Feeds one destination's queue of stream blocks into an ffmpeg child, starting a new child
 * whenever the current one stops taking data. A second thread per child reads its stderr and
 * raises a flag once bytes have gone out; the worker polls that flag between blocks to move the
 * destination to live. A closed queue ends the worker, and a child still running then first gets
 * time to drain. A failed write leads to a growing wait and another attempt. Each way out stops
 * the queue and sets finished, which the session's status loop waits for.
 */
#include "live/session_threads.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmora::live {
namespace {

using namespace std::chrono_literals;

constexpr auto receive_wait = 500ms;
constexpr auto flush_wait = 10s;
constexpr unsigned attempts_before_first_connection = 3;

// The wait doubles from one second up to a cap: failed = 0, 1, 2, 3 give 1, 2, 4, 8 s, and from 4
// on 1 << 4 = 16 is cut to 15. The inner min also keeps the shift within the width of the type.
std::chrono::seconds back_off(unsigned failed) {
    return std::chrono::seconds(std::min(1u << std::min(failed, 4u), 15u));
}

// One relay process and the thread that reads its messages and progress.
struct Attempt {
    FfmpegChild child;
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LastLines> lines = std::make_shared<LastLines>();
    std::thread reader;

    // Reaps the relay and waits until its last messages are read.
    void finish(bool kill_first) {
        // Closing the input lets a child that waits on it see the end of its stream. The wait
        // comes before the join because the reader runs until the child's end of stderr closes.
        child.input.reset();
        {
            std::lock_guard lock(child.handle->mutex);
            if (kill_first)
                (void)child.handle->process.kill();
            (void)child.handle->process.wait();
        }
        if (reader.joinable())
            reader.join();
    }
};

// The flag is raised here and never lowered, so each attempt needs a fresh one; otherwise a new
// child would count as connected before it had sent anything.
void read_relay_progress(fw::UniqueFd errors, std::shared_ptr<std::atomic<bool>> connected,
                         std::shared_ptr<LastLines> lines) {
    read_lines(errors.get(), [&](std::string_view raw) {
        StderrLine line = classify(raw);
        if (line.kind == StderrLine::Kind::message)
            lines->add(std::move(line.text));
        else if (line.kind == StderrLine::Kind::progress && line.text == "total_size" &&
                 wrote_bytes(line.value))
            connected->store(true);
    });
}

// Closes the relay's input and gives it time to send what it holds before it is killed.
void let_relay_flush(Attempt& attempt) {
    attempt.child.input.reset();
    const auto until = std::chrono::steady_clock::now() + flush_wait;
    // Polling holds the mutex just for each check instead of for the whole ten seconds. A failed
    // check ends the wait as an exit does.
    for (;;) {
        {
            std::lock_guard lock(attempt.child.handle->mutex);
            auto exited = attempt.child.handle->process.try_wait();
            if (!exited || *exited)
                break;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(100ms);
    }
    attempt.finish(true);
}

} // namespace

void run_relay(std::shared_ptr<Shared> shared, std::size_t index, std::filesystem::path program) {
    block_broken_pipe_signal();
    Destination& dest = *shared->destinations[index];
    auto set = [&](auto&& change) { shared->update_destination(index, change); };
    auto end = [&] {
        set([](DestinationStatus& s) {
            if (s.state != DestState::failed)
                s.state = DestState::ended;
        });
        dest.queue->stop_receiving();
        dest.finished = true;
    };

    unsigned failed = 0;
    bool was_live = false;
    for (;;) {
        // A child that can't be started is final at any attempt: the state goes straight to
        // failed, with no back-off.
        auto started = start_ffmpeg(program, Role::relay, dest.plan.args, true);
        if (!started) {
            const std::string text = started.error().text();
            set([&](DestinationStatus& s) {
                s.state = DestState::failed;
                s.error = text;
            });
            dest.queue->stop_receiving();
            dest.finished = true;
            return;
        }
        Attempt attempt;
        attempt.child = std::move(*started);
        attempt.reader = std::thread(read_relay_progress, std::move(attempt.child.errors),
                                     attempt.connected, attempt.lines);

        bool stream_ended = false;
        for (;;) {
            // True once per connection: at the first one was_live is still false, and after a drop
            // failed is at least 1. Resetting failed also restarts the back-off at one second.
            if (attempt.connected->load() && (failed != 0 || !was_live)) {
                set([](DestinationStatus& s) {
                    s.state = DestState::live;
                    s.retries = 0;
                    s.error.reset();
                });
                failed = 0;
                was_live = true;
            }
            Block block;
            // The timeout brings the loop back to the connected check even when no block comes.
            const auto got = dest.queue->receive(block, receive_wait);
            if (got == BlockQueue::Got::timeout)
                continue;
            if (got == BlockQueue::Got::closed) {
                stream_ended = true;
                break;
            }
            // Taken off before the write, so queued counts waiting blocks only; delivered grows
            // once the whole block is written.
            dest.queued -= block->size();
            if (!write_all(attempt.child.input.get(), block->data(), block->size()))
                break;
            dest.delivered += block->size();
        }
        if (stream_ended) {
            let_relay_flush(attempt);
            end();
            return;
        }

        // This joins the reader, so the error text below includes the child's last messages.
        attempt.finish(true);
        const std::optional<std::string> lines = attempt.lines->joined();
        if (shared->stopping) {
            end();
            return;
        }
        // Before any connection the third failure is final: failed is then 2, and 2 + 1 >= 3. Once
        // was_live is set this limit no longer applies.
        if (failed + 1 >= attempts_before_first_connection && !was_live) {
            set([&](DestinationStatus& s) {
                s.state = DestState::failed;
                s.error = lines;
                s.retries = failed + 1;
            });
            dest.queue->stop_receiving();
            dest.finished = true;
            return;
        }
        set([&](DestinationStatus& s) {
            s.state = DestState::retrying;
            s.error = lines;
            s.retries = failed + 1;
        });
        // Blocks that come during the wait are dropped: the next attempt starts at live time.
        const auto until = std::chrono::steady_clock::now() + back_off(failed);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until || shared->stopping)
                break;
            Block block;
            // Short waits let a stop be noticed within about 100 ms. The cast drops fractions, so
            // 0.4 ms left becomes 0, and the added 1 ms keeps the wait from being zero.
            const auto wait = std::min<std::chrono::steady_clock::duration>(until - now, 100ms);
            const auto got = dest.queue->receive(
                block, std::chrono::duration_cast<std::chrono::milliseconds>(wait) + 1ms);
            if (got == BlockQueue::Got::block)
                dest.queued -= block->size();
            else if (got == BlockQueue::Got::closed) {
                end();
                return;
            }
        }
        set([](DestinationStatus& s) { s.behind = false; });
        ++failed;
    }
}

} // namespace velmora::live
