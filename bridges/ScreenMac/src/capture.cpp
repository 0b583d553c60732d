/*
 * Runs the frame loop of a recording on one thread that Capture owns. Each pass ticks, picks a
 * free picture buffer, grabs into it and hands it to on_frame, then sleeps until the next slot.
 * The callbacks therefore run on that thread, and a slow one delays the next grab. The loop ends
 * when the destructor sets stopping_ or when the grabber reports its target gone.
 */
#include "capture.hpp"

#include "sound.hpp"

#include <chrono>
#include <pthread.h>

namespace screenmac {

std::unique_ptr<Capture> Capture::start(x11::Target target, std::optional<Region> region,
                                        OnFrame on_frame, OnGone on_gone, OnTick on_tick) {
    auto connection = x11::Connection::open();
    if (!connection)
        return nullptr;
    std::unique_ptr<Capture> capture(new Capture());
    // The thread keeps a bare pointer to the Capture, which stays valid because the destructor
    // joins before the members go away.
    capture->thread_ =
        std::thread([self = capture.get(), c = std::move(connection), target = std::move(target),
                     region, on_frame = std::move(on_frame), on_gone = std::move(on_gone),
                     on_tick = std::move(on_tick)]() mutable {
            pthread_setname_np(pthread_self(), "screen-frames");
            using clock = std::chrono::steady_clock;
            constexpr auto interval = std::chrono::microseconds(1000000 / 30);
            x11::Grabber grabber(*c, std::move(target), region, true);
            auto next = clock::now();
            // Pictures are large: their buffers are used again once the writer let go of them.
            std::vector<std::shared_ptr<Frame>> pool;
            while (!self->stopping_) {
                if (on_tick)
                    on_tick(monotonic_us());
                std::shared_ptr<Frame> frame;
                // A count of 1 means only the pool still holds the frame, so nobody can be reading
                // the pixels about to be overwritten.
                for (auto& f : pool)
                    if (f.use_count() == 1)
                        frame = f;
                if (!frame && pool.size() < 12)
                    frame = pool.emplace_back(std::make_shared<Frame>());
                if (!frame) { // every buffer still waits to be written: this frame is skipped
                    next = clock::now() + interval;
                    std::this_thread::sleep_until(next);
                    continue;
                }
                frame->time_us = monotonic_us();
                const auto got = grabber.grab(frame->image);
                if (got == x11::Grabber::Result::gone) {
                    on_gone();
                    return;
                }
                if (got == x11::Grabber::Result::ok)
                    on_frame(frame);
                next += interval;
                const auto now = clock::now();
                // With a slot due at 100 ms and the clock at 150 ms, next becomes 150 and one grab
                // follows at once, not a burst.
                if (next < now)
                    next = now; // behind: the frames that couldn't be taken are skipped
                std::this_thread::sleep_until(next);
            }
        });
    return capture;
}

Capture::~Capture() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace screenmac
