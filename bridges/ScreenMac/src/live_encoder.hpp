// The live half of a screen recording: every frame is also compressed to H.264 for the broadcast,
// and every sound chunk is passed on as floats, both through the feed callbacks the plugin
// installed. Only one encoder runs at a time.
#pragma once

#include "mp4_writer.hpp"
#include "sound.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace screenmac {

// Bits a second for a broadcast picture of this size: three per pixel, within 2 to 12 Mbit/s.
std::int64_t live_bit_rate(int width, int height);

// One encoded picture in the form the feed takes: NAL units with 4-byte big-endian lengths, the
// parameter sets taken out of the data and handed on their own.
struct AccessUnit {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sps, pps;
};
// Reads an Annex B byte stream (start codes); delimiters are left out.
AccessUnit length_prefixed(std::span<const std::uint8_t> annex_b);

class LiveEncoder {
  public:
    // Encodes at `size` (the recording's, kept for the whole broadcast). Starts its thread.
    explicit LiveEncoder(Size size);
    ~LiveEncoder(); // stops
    LiveEncoder(const LiveEncoder&) = delete;
    LiveEncoder& operator=(const LiveEncoder&) = delete;

    // The running encoder: installing one stops the one before it; `take` clears the slot.
    static void install(std::shared_ptr<LiveEncoder> encoder);
    static std::shared_ptr<LiveEncoder> take();
    // On the capture thread: a new frame, and the idle check that repeats the last frame at `now`
    // once half a second passed without one (it looks every quarter second).
    static void frame(const std::shared_ptr<const Frame>& frame);
    static void tick(std::int64_t now_us);
    // On the sound thread: hands one chunk to the feed's sound callback, when there is one.
    static void sound(const SoundChunk& chunk);

    // Encodes one frame at `time_us`; a time less than a millisecond after the last one, or a
    // fourth frame while three are still being encoded, is dropped. Any thread, one at a time.
    void send(std::shared_ptr<const Frame> frame, std::int64_t time_us);
    void idle(std::int64_t now_us);
    // Encodes what is queued, hands the last pictures on, and frees the encoder. Waits for it.
    void stop();

    int in_flight() const;

    struct Session;

  private:
    void run();

    Size size_;
    // The capture side (one thread at a time).
    std::shared_ptr<const Frame> last_frame_;
    std::optional<std::int64_t> last_pts_;
    std::optional<std::int64_t> last_tick_;
    std::int64_t made_us_;
    // Shared with the encoder thread.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::shared_ptr<const Frame>, std::int64_t>> queue_;
    int in_flight_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace screenmac
