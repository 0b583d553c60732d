// Writes a recording as it happens: H.264 video and one AAC track into a fragmented MP4, so that
// every finished fragment stays readable even if the program ends without closing the file.
#pragma once

#include "sizes.hpp"
#include "sound.hpp"
#include "sound_mix.hpp"
#include "x11.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace screenmac {

struct Frame {
    x11::Image image;
    std::int64_t time_us = 0; // monotonic clock
};

class Mp4Writer {
  public:
    // Takes the open file `fd` (closed by the writer). Frames are scaled to `size`; times count
    // from `origin_us`. Nothing and `error` set when the encoders can't be made.
    static std::unique_ptr<Mp4Writer> open(int fd, Size size, bool sound, std::int64_t origin_us,
                                           std::string& error);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Any thread; never waits. A frame that finds 6 already waiting is dropped.
    void push(std::shared_ptr<const Frame> frame);
    void push(const SoundChunk& chunk);
    // Writes everything up to `end_us`, finishes and closes the file; the failure's text if any.
    std::optional<std::string> finish(std::int64_t end_us);

    std::uint64_t frames_written() const { return frames_written_; }

    struct Encoders;

  private:
    explicit Mp4Writer(std::unique_ptr<Encoders> encoders, bool sound, std::int64_t origin_us);
    void run();

    std::unique_ptr<Encoders> enc_;
    std::int64_t origin_us_;
    std::optional<SoundMix> mix_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<const Frame>> frames_;
    std::optional<std::int64_t> end_us_;
    std::atomic<std::uint64_t> frames_written_ = 0;
    std::optional<std::string> error_;
    std::thread thread_;
};

} // namespace screenmac
