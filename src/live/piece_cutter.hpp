// Where a live MPEG-TS stream is cut into pieces of about two seconds: at the first H.264 key
// frame after each two-second mark of the stream's own clock (with the tables the encoder wrote
// just before it), by size when key frames stay away, and by wall time while the stream has no
// H.264 at all. It holds the bytes not yet cut; the caller writes each piece it is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::live {

class PieceCutter {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t capacity = 6'356'992;
    static constexpr std::uint64_t piece_ticks = 180'000; // 2 s of the 90 kHz clock
    static constexpr std::uint64_t early_ticks = 9'000;   // a key frame 0.1 s early still cuts
    static constexpr std::uint64_t pts_wrap = std::uint64_t{1} << 33;
    static constexpr std::size_t forced_above = 6'291'455;
    static constexpr std::size_t forced_size = 6'291'420; // 33,465 whole packets
    static constexpr auto wall_piece = std::chrono::seconds(2);

    explicit PieceCutter(Clock::time_point start);

    // Adds a block of the stream; the current piece begins now when nothing was held.
    void append(std::span<const std::uint8_t> block, Clock::time_point now);

    // Scans what arrived since the last call and answers how many bytes from the front form the
    // next piece, or 0 while none is due. After a piece is written, `cut` it and ask again.
    std::size_t next(Clock::time_point now);

    // Drops the first `size` bytes (a piece written); the next piece begins now.
    void cut(std::size_t size, Clock::time_point now);

    std::span<const std::uint8_t> held() const { return buffer_; }
    std::size_t held_capacity() const { return buffer_.capacity(); }

  private:
    // Inspects the packet at the scan position; the cut position when a key frame is due.
    std::optional<std::size_t> inspect(std::size_t at);

    std::vector<std::uint8_t> buffer_;
    std::size_t scan_ = 0;
    Clock::time_point began_;
    std::optional<std::uint16_t> pmt_pid_;
    std::optional<std::uint16_t> video_pid_;
    std::optional<std::uint64_t> pts0_;
    std::uint64_t mark_ = 1; // the next two-second mark, counted from the first key frame
    // Where the run of table packets just before the scan position began, while there is one.
    std::optional<std::size_t> table_run_;
};

} // namespace velmora::live
