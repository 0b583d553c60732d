/*
 * Puts caption byte pairs into the H.264 pictures of a transport stream. push cuts the input into
 * packets, packet learns the video PID from the program tables and gathers one video unit at a
 * time, and flush_unit adds the caption SEI, cuts the unit into packets again and appends them to
 * out_. Packets of other PIDs that arrive meanwhile wait in held_ and follow the unit. A unit goes
 * out when the next one starts, when sync is lost or on flush, so a stream has to end with flush
 * to keep its last picture.
 */
#include "live/caption_mux.hpp"

#include "mpegts/mpegts.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::live {

namespace ts = velmora::mpegts;

namespace {

// PTS values have 33 bits and wrap to zero, so differences are taken modulo this.
constexpr std::uint64_t pts_wrap = std::uint64_t(1) << 33;
// The count in caption_sei has five bits, so it can't pass 31; 30 pairs make a payload of 11 + 3 *
// 30 = 101 bytes.
constexpr std::size_t max_pairs = 30;

// Sets bit 7 when the low seven bits hold an even number of ones: 0x14 has two and becomes 0x94,
// 0x20 has one and stays.
std::uint8_t odd_parity(std::uint8_t b) {
    b &= 0x7F;
    return __builtin_popcount(b) % 2 == 0 ? static_cast<std::uint8_t>(b | 0x80) : b;
}

// Where the SEI goes: before the first slice's start code (its leading zero included).
std::optional<std::size_t> insertion_point(const std::vector<std::uint8_t>& pes, std::size_t from) {
    // The sum stands on the left because size() - 3 would wrap for a unit shorter than three
    // bytes.
    for (std::size_t i = from; i + 3 < pes.size(); ++i) {
        if (pes[i] != 0 || pes[i + 1] != 0 || pes[i + 2] != 1)
            continue;
        // The low five bits after a start code are the NAL unit type; 1 to 5 are coded slices,
        // which the SEI must precede.
        const int type = pes[i + 3] & 0x1F;
        if (type >= 1 && type <= 5)
            return (i > from && pes[i - 1] == 0) ? i - 1 : i;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::uint8_t> caption_sei(const std::vector<CaptionPair>& pairs) {
    std::vector<std::uint8_t> payload = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03,
                                         static_cast<std::uint8_t>(0xC0 + pairs.size()), 0xFF};
    for (const auto& p : pairs)
        payload.insert(payload.end(), {0xFC, odd_parity(p[0]), odd_parity(p[1])});
    payload.push_back(0xFF);

    std::vector<std::uint8_t> rbsp = {0x04};
    std::size_t size = payload.size();
    // An SEI size is a run of 0xFF bytes worth 255 each, then one byte below 255: 300 becomes 0xFF
    // 0x2D.
    for (; size >= 255; size -= 255)
        rbsp.push_back(0xFF);
    rbsp.push_back(static_cast<std::uint8_t>(size));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);

    std::vector<std::uint8_t> nal = {0x00, 0x00, 0x00, 0x01, 0x06};
    // The size byte counts the payload before escaping, so the escape bytes go in last.
    const auto body = emulation_prevented(rbsp);
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

std::vector<std::uint8_t> emulation_prevented(std::span<const std::uint8_t> rbsp) {
    std::vector<std::uint8_t> out;
    out.reserve(rbsp.size() + 8);
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        // The count restarts at the inserted byte: 00 00 00 00 becomes 00 00 03 00 00.
        if (zeros >= 2 && b <= 0x03) {
            out.push_back(0x03);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

CaptionMux::CaptionMux(CaptionSchedule schedule, std::uint32_t fps)
    : schedule_(std::move(schedule)), fps_(std::max<std::uint32_t>(fps, 1)) {}

std::vector<std::uint8_t> CaptionMux::push(std::span<const std::uint8_t> bytes) {
    // The last call moved out_ away, which leaves its content unspecified, so it is cleared before
    // use.
    out_.clear();
    out_.reserve(bytes.size() + input_.size() + 256);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (input_.size() - pos >= ts::packet_size) {
        if (input_[pos] != ts::sync_byte) {
            // Starts one past pos, so the loop moves on even when no further sync byte exists and
            // the rest is passed through.
            const auto next = std::find(input_.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                                        input_.end(), ts::sync_byte);
            const auto end = static_cast<std::size_t>(next - input_.begin());
            flush_unit();
            out_.insert(out_.end(), input_.begin() + static_cast<std::ptrdiff_t>(pos), next);
            pos = end;
            continue;
        }
        packet(input_.data() + pos);
        pos += ts::packet_size;
    }
    // What is left is shorter than a packet and waits for the next push.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(pos));
    return std::move(out_);
}

std::vector<std::uint8_t> CaptionMux::flush() {
    out_.clear();
    flush_unit();
    out_.insert(out_.end(), input_.begin(), input_.end());
    input_.clear();
    return std::move(out_);
}

void CaptionMux::packet(const std::uint8_t* p) {
    const std::span<const std::uint8_t, ts::packet_size> packet(p, ts::packet_size);
    const auto h = ts::read_header(packet);
    const auto payload = packet.subspan(h.payload_offset, h.payload_size);
    if (h.pid == 0 && h.unit_start) {
        if (auto pmt = ts::program_map_pid(payload))
            pmt_pid_ = pmt;
    } else if (pmt_pid_ && h.pid == *pmt_pid_ && h.unit_start) {
        if (auto video = ts::stream_pid(payload, ts::stream_type_h264))
            video_pid_ = video;
    }

    // Video packets before the first unit start belong to a unit whose beginning was missed and go
    // through unchanged.
    if (video_pid_ && h.pid == *video_pid_ && (h.unit_start || collecting_)) {
        if (h.unit_start) {
            flush_unit();
            collecting_ = true;
            first_continuity_ = h.continuity;
        }
        Collected c;
        const auto field = packet.subspan(h.adaptation_offset, h.adaptation_size);
        // Padding is made anew in flush_unit, because the payload will be cut at other places.
        c.kept_size = ts::adaptation_meaningful_size(field);
        if (c.kept_size > 0) {
            c.kept_offset = kept_.size();
            kept_.insert(kept_.end(), field.begin(), field.begin() + static_cast<std::ptrdiff_t>(c.kept_size));
        }
        packets_.push_back(c);
        pes_.insert(pes_.end(), payload.begin(), payload.end());
        return;
    }
    auto& to = collecting_ ? held_ : out_;
    to.insert(to.end(), p, p + ts::packet_size);
}

// Takes the pairs from next_frame_ up to `frame`, so numbers that no picture has lose nothing:
// with next_frame_ at 10, frame 12 sends 10 to 12. Pictures come in decode order, so one that is
// shown earlier than its predecessor finds next_frame_ already past it and gets the filler pair.
std::vector<CaptionPair> CaptionMux::take_pairs(std::uint64_t frame) {
    std::vector<CaptionPair> pairs;
    if (frame >= next_frame_) {
        auto it = schedule_.lower_bound(next_frame_);
        std::uint64_t last = 0;
        while (it != schedule_.end() && it->first <= frame && pairs.size() < max_pairs) {
            pairs.push_back(it->second);
            last = it->first;
            it = schedule_.erase(it);
        }
        // If the limit ended the run, the next call resumes right after the last pair sent.
        next_frame_ = pairs.size() == max_pairs ? last + 1 : frame + 1;
    }
    if (pairs.empty())
        pairs.push_back({0x00, 0x00});
    return pairs;
}

void CaptionMux::flush_unit() {
    if (!collecting_)
        return;
    collecting_ = false;

    const auto header = ts::read_pes_header(pes_);
    if (header && header->pts && !pts0_)
        pts0_ = header->pts;
    const auto at = header && header->pts && header->data_offset <= pes_.size()
                        ? insertion_point(pes_, header->data_offset)
                        : std::nullopt;
    if (at) {
        // Adding the wrap first keeps the unsigned result right: a first PTS 3000 ticks before the
        // wrap and a current one of 0 give 3000. A difference in the upper half means a picture
        // before the first one, which counts as frame 0.
        const std::uint64_t d = (*header->pts + pts_wrap - *pts0_) % pts_wrap;
        // Rounds to the nearest frame: at 30 fps, 3003 ticks give (90090 + 45000) / 90000 = 1. The
        // product can pass 64 bits, hence the wider type.
        const std::uint64_t frame =
            d >= (std::uint64_t(1) << 32)
                ? 0
                : static_cast<std::uint64_t>(
                      (static_cast<unsigned __int128>(d) * fps_ + 45'000) / 90'000);
        const auto sei = caption_sei(take_pairs(frame));
        pes_.insert(pes_.begin() + static_cast<std::ptrdiff_t>(*at), sei.begin(), sei.end());
        if (header->packet_length != 0) {
            const std::size_t length = header->packet_length + sei.size();
            // Zero stands for an unbounded length, which is allowed for video, when the grown unit
            // no longer fits 16 bits.
            const std::size_t stored = length > 65'535 ? 0 : length;
            pes_[4] = static_cast<std::uint8_t>(stored >> 8);
            pes_[5] = static_cast<std::uint8_t>(stored & 0xFF);
        }
    }

    // Later units count on from the packets written here, since the SEI can make a unit need more
    // packets than came in.
    std::uint8_t cc = next_continuity_.value_or(first_continuity_);
    const std::uint16_t pid = *video_pid_;
    std::size_t offset = 0;
    std::size_t k = 0;
    do {
        const Collected kept = k < packets_.size() ? packets_[k] : Collected{};
        const std::size_t room = kept.kept_size ? 183 - kept.kept_size : 184;
        const std::size_t n = std::min(pes_.size() - offset, room);
        std::uint8_t pkt[ts::packet_size];
        pkt[0] = ts::sync_byte;
        pkt[1] = static_cast<std::uint8_t>((k == 0 ? 0x40 : 0x00) | (pid >> 8));
        pkt[2] = static_cast<std::uint8_t>(pid & 0xFF);
        std::size_t w = 4;
        if (n == 184) {
            pkt[3] = static_cast<std::uint8_t>(0x10 | cc);
        } else {
            pkt[3] = static_cast<std::uint8_t>(0x30 | cc);
            // With 7 kept bytes and 100 payload bytes, length is 83: the 7 bytes, 76 of 0xFF, then
            // the payload at offset 88. With 183 payload bytes it is 0 and the field is just this
            // length byte.
            const std::size_t length = 183 - n;
            pkt[4] = static_cast<std::uint8_t>(length);
            w = 5;
            if (kept.kept_size) {
                std::memcpy(pkt + w, kept_.data() + kept.kept_offset, kept.kept_size);
                w += kept.kept_size;
            } else if (length >= 1) {
                pkt[w++] = 0x00;
            }
            std::memset(pkt + w, 0xFF, 5 + length - w);
            w = 5 + length;
        }
        if (n)
            std::memcpy(pkt + w, pes_.data() + offset, n);
        out_.insert(out_.end(), pkt, pkt + ts::packet_size);
        offset += n;
        cc = static_cast<std::uint8_t>((cc + 1) & 0x0F);
        ++k;
    } while (offset < pes_.size());
    next_continuity_ = cc;

    out_.insert(out_.end(), held_.begin(), held_.end());
    held_.clear();
    packets_.clear();
    kept_.clear();
    pes_.clear();
}

} // namespace velmora::live
