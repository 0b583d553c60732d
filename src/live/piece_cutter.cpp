/*
 * Buffers transport stream bytes and finds where the piece at the front ends, one packet at a
 * time. inspect has to learn the program map's pid, then the video pid, then the first key frame's
 * time before a key frame can cut; next turns to size and wall time once the whole packets are
 * scanned. The caller appends, asks next until it answers 0, and calls cut after each piece, which
 * moves the saved offsets along with the bytes.
 */
#include "live/piece_cutter.hpp"

#include "mpegts/mpegts.hpp"

#include <algorithm>

namespace velmora::live {

namespace ts = velmora::mpegts;

PieceCutter::PieceCutter(Clock::time_point start) : began_(start) { buffer_.reserve(capacity); }

void PieceCutter::append(std::span<const std::uint8_t> block, Clock::time_point now) {
    if (buffer_.empty())
        began_ = now;
    buffer_.insert(buffer_.end(), block.begin(), block.end());
}

std::optional<std::size_t> PieceCutter::inspect(std::size_t at) {
    const std::span<const std::uint8_t, ts::packet_size> packet(buffer_.data() + at,
                                                                ts::packet_size);
    // There is no search for the next sync byte: the scan stays on its packet grid, and a bad
    // packet merely ends the table run.
    if (packet[0] != ts::sync_byte) {
        table_run_.reset();
        return std::nullopt;
    }
    const ts::PacketHeader h = ts::read_header(packet);
    const auto payload = std::span<const std::uint8_t>(packet).subspan(h.payload_offset,
                                                                       h.payload_size);
    bool table = false;
    if (h.pid == 0) {
        table = true;
        if (h.unit_start)
            if (auto pid = ts::program_map_pid(payload))
                pmt_pid_ = pid;
    } else if (h.pid == 17) {
        table = true;
    } else if (pmt_pid_ && h.pid == *pmt_pid_) {
        table = true;
        if (h.unit_start)
            if (auto pid = ts::stream_pid(payload, ts::stream_type_h264))
                video_pid_ = pid;
    }
    if (table) {
        if (!table_run_)
            table_run_ = at;
        return std::nullopt;
    }
    // Tables count only when they directly precede this packet, so the run is taken and cleared
    // whatever the packet turns out to be.
    const std::optional<std::size_t> run = table_run_;
    table_run_.reset();

    if (!video_pid_ || h.pid != *video_pid_ || !h.unit_start || h.adaptation_size == 0 ||
        !(packet[h.adaptation_offset] & 0x40))
        return std::nullopt;
    const auto pes = ts::read_pes_header(payload);
    if (!pes || !pes->pts)
        return std::nullopt;
    if (!pts0_) {
        pts0_ = *pes->pts;
        mark_ = 1;
        return std::nullopt;
    }
    // Adding the wrap first keeps the subtraction from going below 0: from 2^33 - 1,000 to 179,000
    // is 180,000 ticks.
    const std::uint64_t d = ((*pes->pts + pts_wrap - *pts0_) % pts_wrap) + early_ticks;
    if (d < mark_ * piece_ticks)
        return std::nullopt;
    // Marks already passed are skipped: a key frame at 5 s gives d = 459,000 and mark 3, so the
    // next cut is due from 5.9 s.
    mark_ = d / piece_ticks + 1;
    const std::size_t position = run.value_or(at);
    // A cut at 0 would be an empty piece, and next uses 0 for "none due".
    if (position == 0)
        return std::nullopt;
    return position;
}

std::size_t PieceCutter::next(Clock::time_point now) {
    while (scan_ + ts::packet_size <= buffer_.size()) {
        const std::size_t at = scan_;
        scan_ += ts::packet_size;
        if (auto position = inspect(at))
            return *position;
    }
    if (buffer_.size() > forced_above)
        return forced_size;
    // Rounds down to whole packets: 400 bytes held give a piece of 376.
    if (!video_pid_ && now - began_ >= wall_piece && buffer_.size() >= ts::packet_size)
        return buffer_.size() - buffer_.size() % ts::packet_size;
    return 0;
}

void PieceCutter::cut(std::size_t size, Clock::time_point now) {
    size = std::min(size, buffer_.size());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    scan_ = scan_ > size ? scan_ - size : 0;
    // A run that began inside the removed bytes now starts at the front.
    if (table_run_)
        table_run_ = *table_run_ > size ? *table_run_ - size : 0;
    began_ = now;
}

} // namespace velmora::live
