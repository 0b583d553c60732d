// Small transport streams built byte by byte for the caption rewriter's tests, and a reader that
// takes the caption pairs back out of a rewritten stream.
#pragma once

#include "live/caption_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace caption_test {

using Bytes = std::vector<std::uint8_t>;
// PIDs are 13 bits wide, so the code below splits each one over two bytes: 0x1000 becomes 0x10 and
// 0x00, and 0x101 becomes 0x01 and 0x01.
inline constexpr std::uint16_t pmt_pid = 0x1000;
inline constexpr std::uint16_t video_pid = 0x100;
inline constexpr std::uint16_t audio_pid = 0x101;

inline Bytes section_packet(std::uint16_t pid, Bytes section) {
    // Starting from 0xFF means whatever the section doesn't cover is already valid stuffing.
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>(0x40 | (pid >> 8));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    // The pointer field: zero says the section starts at the very next byte. It leaves 183 bytes
    // for the section, and a longer one is cut there.
    p[4] = 0x00;
    std::copy_n(section.begin(), std::min<std::size_t>(section.size(), 183), p.begin() + 5);
    return p;
}

// Sections with a CRC of zeros: the reader doesn't check it.
inline Bytes pat() {
    // The length 13 counts what follows it: 5 header bytes, 4 for the one program and 4 of CRC. It
    // has to change along with the entries.
    return section_packet(0, {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                              static_cast<std::uint8_t>(0xE0 | (pmt_pid >> 8)),
                              static_cast<std::uint8_t>(pmt_pid & 0xFF), 0, 0, 0, 0});
}

inline Bytes pmt(std::uint8_t video_type) {
    // Length 23 is 5 header bytes, 2 for the PCR PID, 2 for the empty program descriptors, 5 for
    // each of the two streams and 4 of CRC. The PCR PID is the video's.
    return section_packet(pmt_pid,
                          {0x02, 0xB0, 23, 0x00, 0x01, 0xC1, 0x00, 0x00,
                           static_cast<std::uint8_t>(0xE0 | (video_pid >> 8)), video_pid & 0xFF,
                           0xF0, 0x00, video_type, static_cast<std::uint8_t>(0xE0 | (video_pid >> 8)),
                           video_pid & 0xFF, 0xF0, 0x00, 0x0F,
                           static_cast<std::uint8_t>(0xE0 | (audio_pid >> 8)), audio_pid & 0xFF,
                           0xF0, 0x00, 0, 0, 0, 0});
}

// A PES packet with a PTS around an IDR-less slice: an access unit delimiter, then a slice.
inline Bytes video_pes(std::uint64_t pts, std::size_t slice_size = 40, std::uint16_t length = 0) {
    // The 33-bit PTS is spread over five bytes, with a marker bit set in the first, third and
    // fifth. A PTS of 90000 (one second) gives 21 00 05 BF 21. A `length` of 0 leaves the packet's
    // size open, which the standard allows for video.
    Bytes p = {0x00, 0x00, 0x01, 0xE0, static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length & 0xFF), 0x80, 0x80, 0x05,
               static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
               static_cast<std::uint8_t>(pts >> 22), static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
               static_cast<std::uint8_t>(pts >> 7), static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)),
               0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x41};
    // The filler runs from 0x10 to 0x6F and never holds a zero, so it can't form a start code by
    // accident.
    for (std::size_t i = 0; i < slice_size; ++i)
        p.push_back(static_cast<std::uint8_t>(0x10 + i % 0x60));
    return p;
}

// Packets of one PES on `pid`, the first with a PCR, the last stuffed; counters from `cc`.
inline Bytes packetize(std::uint16_t pid, const Bytes& pes, std::uint8_t& cc, bool pcr = true) {
    // The flags byte 0x50 announces random access and a PCR; the six bytes after it are a PCR of
    // time zero.
    static constexpr std::uint8_t pcr_field[] = {0x50, 0, 0, 0, 0, 0x7E, 0};
    Bytes out;
    std::size_t offset = 0;
    bool first = true;
    while (offset < pes.size()) {
        const std::size_t kept = first && pcr ? sizeof pcr_field : 0;
        // Any adaptation field costs a length byte, so the first packet with a PCR holds 183 - 7 =
        // 176 payload bytes, against 184 in a plain packet.
        const std::size_t room = kept ? 183 - kept : 184;
        const std::size_t n = std::min(room, pes.size() - offset);
        std::uint8_t p[188];
        std::memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = static_cast<std::uint8_t>((first ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<std::uint8_t>(pid & 0xFF);
        p[3] = static_cast<std::uint8_t>((n == 184 ? 0x10 : 0x30) | cc);
        // The adaptation field takes up the slack so that the payload ends exactly at byte 188.
        // With 24 bytes left over, its length is 159: a zero flags byte and 158 bytes of 0xFF.
        // With 183 left, the length is 0 and there is no room for flags, hence the check below.
        if (n != 184) {
            p[4] = static_cast<std::uint8_t>(183 - n);
            if (kept)
                std::memcpy(p + 5, pcr_field, kept);
            else if (n < 183)
                p[5] = 0x00;
        }
        std::memcpy(p + 188 - n, pes.data() + offset, n);
        out.insert(out.end(), p, p + 188);
        offset += n;
        // The caller's counter is advanced, wrapping from 15 to 0, so passing the same variable
        // for the next PES on this PID keeps the stream continuous.
        cc = (cc + 1) & 0x0F;
        first = false;
    }
    return out;
}

// One access unit as `read_units` rebuilds it: `pes` is the joined payload, PES header included,
// and `counters` has one continuity counter per packet, in stream order. `pairs` stays empty when
// no caption data is found.
struct Unit {
    Bytes pes;
    std::vector<velmora::live::CaptionPair> pairs; // parity removed
    std::vector<std::uint8_t> counters;
};

// The video access units of a stream, with the caption pairs their SEI carries.
inline std::vector<Unit> read_units(const Bytes& stream) {
    std::vector<Unit> units;
    for (std::size_t i = 0; i + 188 <= stream.size(); i += 188) {
        const std::uint8_t* p = stream.data() + i;
        const std::uint16_t pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid != video_pid)
            continue;
        // The payload start flag opens a new unit; packets without it extend the latest one, and
        // those that come before the first start are dropped.
        if (p[1] & 0x40)
            units.emplace_back();
        if (units.empty())
            continue;
        std::size_t start = 4;
        // Skips the adaptation field, whose length byte at `p[4]` doesn't count itself: a length
        // of 159 puts the payload at byte 164.
        if ((p[3] & 0x30) == 0x30)
            start = 5 + p[4];
        units.back().pes.insert(units.back().pes.end(), p + start, p + 188);
        units.back().counters.push_back(p[3] & 0x0F);
    }
    // How ATSC caption user data begins: country code, provider code, the GA94 identifier and the
    // type for caption data. The search stops at the first match in a unit.
    const Bytes ga94 = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
    for (auto& u : units) {
        auto at = std::search(u.pes.begin(), u.pes.end(), ga94.begin(), ga94.end());
        if (at == u.pes.end())
            continue;
        at += static_cast<std::ptrdiff_t>(ga94.size());
        // The low five bits are the number of triples. The step of two after it passes this byte
        // and the one reserved byte behind it.
        const int count = *at & 0x1F;
        at += 2;
        // Each triple is a marker and type byte followed by the two caption bytes, whose top bit
        // is parity and is masked off.
        for (int k = 0; k < count; ++k, at += 3)
            u.pairs.push_back({static_cast<std::uint8_t>(at[1] & 0x7F),
                               static_cast<std::uint8_t>(at[2] & 0x7F)});
    }
    return units;
}

} // namespace caption_test
