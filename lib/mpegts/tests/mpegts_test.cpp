// Packet headers, program tables and PES headers read from hand-made bytes, damaged ones included.
#include "mpegts/mpegts.hpp"

#include <array>
#include <gtest/gtest.h>
#include <vector>

using namespace velmora::mpegts;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::array<std::uint8_t, packet_size> packet(Bytes head) {
    std::array<std::uint8_t, packet_size> p{};
    p.fill(0xFF);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

} // namespace

TEST(MpegTs, PacketHeaders) {
    struct Case {
        Bytes head;
        bool start;
        std::uint16_t pid;
        std::uint8_t control, cc;
        std::size_t adaptation, payload_offset, payload_size;
    } cases[] = {
        {{0x47, 0x41, 0x00, 0x15}, true, 0x100, 1, 5, 0, 4, 184},
        {{0x47, 0x1F, 0xFF, 0x3A, 7}, false, 0x1FFF, 3, 10, 7, 12, 176},
        {{0x47, 0x00, 0x11, 0x30, 182}, false, 0x11, 3, 0, 182, 187, 1},
        {{0x47, 0x00, 0x11, 0x30, 183}, false, 0x11, 3, 0, 183, 0, 0}, // too long: no payload
        {{0x47, 0x00, 0x11, 0x30, 255}, false, 0x11, 3, 0, 183, 0, 0},
        {{0x47, 0x00, 0x11, 0x20, 183}, false, 0x11, 2, 0, 183, 0, 0},
        {{0x47, 0x00, 0x11, 0x00}, false, 0x11, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto p = packet(c.head);
        const auto h = read_header(p);
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(h.unit_start, c.start);
        EXPECT_EQ(h.pid, c.pid);
        EXPECT_EQ(h.adaptation_control, c.control);
        EXPECT_EQ(h.continuity, c.cc);
        EXPECT_EQ(h.adaptation_size, c.adaptation);
        EXPECT_EQ(h.payload_offset, c.payload_offset);
        EXPECT_EQ(h.payload_size, c.payload_size);
    }
}

TEST(MpegTs, MeaningfulAdaptationBytes) {
    const std::pair<Bytes, std::size_t> cases[] = {
        {{0x00, 0xFF, 0xFF}, 0},                  // stuffing only
        {{0x50, 1, 2, 3, 4, 5, 6, 0xFF}, 7},      // PCR
        {{0x18, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 0xFF}, 13},
        {{0x06, 9, 2, 0xAA, 0xBB, 0xFF}, 5},      // splice countdown, private data of 2
        {{0x03, 1, 0xAA, 2, 0xBB, 0xCC, 0xFF}, 6}, // private data and extension
        {{0x80}, 1},                              // discontinuity alone
        {{0x12, 1, 2}, 3},                        // cut short: never past the field
        {{0x02, 200, 1}, 3},
        {{}, 0},
    };
    for (const auto& [field, size] : cases)
        EXPECT_EQ(adaptation_meaningful_size(field), size) << testing::PrintToString(field);
}

TEST(MpegTs, ProgramTables) {
    // PAT: program 0 (network PID) first, then program 1 on 0x1000.
    const Bytes pat = {0x00, 0x00, 0xB0, 17, 0, 1, 0xC1, 0, 0, 0x00, 0x00, 0xE0, 0x10,
                       0x00, 0x01, 0xF0, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(program_map_pid(pat), 0x1000);
    Bytes wrong_table = pat;
    wrong_table[1] = 0x02;
    EXPECT_FALSE(program_map_pid(wrong_table));
    EXPECT_FALSE(program_map_pid(Bytes(pat.begin(), pat.end() - 6))); // section longer than the payload
    Bytes pointer = {3, 9, 9, 9};                                      // a pointer field skips bytes
    pointer.insert(pointer.end(), pat.begin() + 1, pat.end());
    EXPECT_EQ(program_map_pid(pointer), 0x1000);
    EXPECT_FALSE(program_map_pid(Bytes{200}));

    // PMT with program info, audio first, then H.264 with an ES descriptor.
    const Bytes pmt = {0x00, 0x02, 0xB0, 28,  0,    1,    0xC1, 0, 0, 0xE1, 0x00, 0xF0, 2, 0x05,
                       0x00, 0x0F, 0xE1, 0x01, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x03, 1, 2, 3,
                       0,    0,    0,    0};
    EXPECT_EQ(stream_pid(pmt, 0x1B), 0x100);
    EXPECT_EQ(stream_pid(pmt, 0x0F), 0x101);
    EXPECT_FALSE(stream_pid(pmt, 0x02));
    Bytes long_info = pmt;
    long_info[12] = 0xFF; // program info running past the section
    EXPECT_FALSE(stream_pid(long_info, 0x1B));
}

TEST(MpegTs, PesHeaders) {
    const Bytes pes = {0, 0, 1, 0xE0, 0x12, 0x34, 0x80, 0x80, 5, 0x21, 0x00, 0x37, 0x77, 0x41, 0xAA};
    const auto h = read_pes_header(pes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pts, 900'000u); // 10 s at 90,000 ticks a second
    EXPECT_EQ(h->packet_length, 0x1234);
    EXPECT_EQ(h->data_offset, 14u);
    Bytes no_pts = pes;
    no_pts[7] = 0x00;
    EXPECT_FALSE(read_pes_header(no_pts)->pts);
    EXPECT_FALSE(read_pes_header(Bytes(pes.begin(), pes.begin() + 13))->pts);
    EXPECT_FALSE(read_pes_header(Bytes(pes.begin(), pes.begin() + 8)));
    Bytes not_pes = pes;
    not_pes[2] = 2;
    EXPECT_FALSE(read_pes_header(not_pes));
    // The top bit of the 33.
    const Bytes high = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x29, 0, 1, 0, 1};
    EXPECT_EQ(read_pes_header(high)->pts, std::uint64_t(1) << 32);
}
