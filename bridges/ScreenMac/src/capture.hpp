// The frames of a recording: the picked picture grabbed at most 30 times a second on the thread
// "screen-frames", over a connection of its own.
#pragma once

#include "mp4_writer.hpp"
#include "x11.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace screenmac {

class Capture {
  public:
    using OnFrame = std::function<void(std::shared_ptr<const Frame>)>;
    using OnGone = std::function<void()>; // the recorded window closed; no more frames come
    using OnTick = std::function<void(std::int64_t now_us)>; // every pass, frame or not
    // Nothing when the display can't be reached.
    static std::unique_ptr<Capture> start(x11::Target target, std::optional<Region> region,
                                          OnFrame on_frame, OnGone on_gone,
                                          OnTick on_tick = nullptr);
    ~Capture(); // stops and waits for the thread
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

  private:
    Capture() = default;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

} // namespace screenmac
