// Carries a caption schedule inside the H.264 video of a transport stream: one SEI message of
// caption data in every video access unit, everything else passed through in order.
#pragma once

#include "live/caption_pages.hpp"
#include "live/session.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::live {

// NAL unit bytes with a 0x03 before any byte 0x00 to 0x03 that follows two zero bytes.
std::vector<std::uint8_t> emulation_prevented(std::span<const std::uint8_t> rbsp);

// The SEI NAL unit (four-byte start code) that carries `pairs` as caption data.
std::vector<std::uint8_t> caption_sei(const std::vector<CaptionPair>& pairs);

class CaptionMux final : public StreamFilter {
  public:
    CaptionMux(CaptionSchedule schedule, std::uint32_t fps);
    std::vector<std::uint8_t> push(std::span<const std::uint8_t> bytes) override;
    // The pending access unit, the packets held behind it and any bytes short of a packet.
    std::vector<std::uint8_t> flush() override;

  private:
    struct Collected {
        std::size_t kept_offset = 0; // into kept_
        std::size_t kept_size = 0;   // 0: no adaptation bytes kept
    };
    void packet(const std::uint8_t* p);
    void flush_unit();
    std::vector<CaptionPair> take_pairs(std::uint64_t frame);

    CaptionSchedule schedule_;
    std::uint32_t fps_;
    std::optional<std::uint16_t> pmt_pid_;
    std::optional<std::uint16_t> video_pid_;
    std::optional<std::uint64_t> pts0_;
    std::uint64_t next_frame_ = 0;
    std::optional<std::uint8_t> next_continuity_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> out_;
    // The access unit being collected.
    bool collecting_ = false;
    std::uint8_t first_continuity_ = 0;
    std::vector<Collected> packets_;
    std::vector<std::uint8_t> kept_;
    std::vector<std::uint8_t> pes_;
    std::vector<std::uint8_t> held_; // whole packets of other PIDs
};

} // namespace velmora::live
