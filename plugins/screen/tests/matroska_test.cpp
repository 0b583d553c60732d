// The live stream's bytes, compared with the format's own worked examples.
#include "feed/matroska.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <iomanip>

using namespace plugins::screen::feed;

namespace {

// Writes {0xDE, 0xAD} as "DE AD". The cast to int makes the stream print a number and not a
// character, and the width is set for each byte because the stream forgets it after one output.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << (i ? " " : "") << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
            << int(bytes[i]);
    return out.str();
}

// `n` is cut to what is left, but `from` must lie within `b`, or the subtraction wraps around.
mkv::Bytes part(const mkv::Bytes& b, std::size_t from, std::size_t n) {
    auto s = std::span(b).subspan(from, std::min(n, b.size() - from));
    return mkv::Bytes(s.begin(), s.end());
}

mkv::Bytes tail(const mkv::Bytes& b, std::size_t n) {
    return part(b, b.size() - n, n);
}

// An element with a payload of n zeros. Its ID is one byte, so the size field starts at offset 1.
mkv::Bytes sized(std::size_t n) {
    constexpr std::uint8_t id[] = {0xA3};
    return mkv::element(id, mkv::Bytes(n, 0));
}

// Bytes 1 to 3 (64 00 28) come back at the start of the expected configuration record, and the
// lengths 5 and 2 as 00 05 and 00 02 before each set.
const mkv::Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
const mkv::Bytes pps = {0x68, 0xEE};

// The track function gives only the entry's payload; the AE element is put around it here, as
// header() does for its own entries.
mkv::Bytes sound_entry() {
    constexpr std::uint8_t id[] = {0xAE};
    return mkv::element(id, mkv::audio_track(2, "A_PCM/FLOAT/IEEE", std::nullopt, 48000, 2, 32));
}

} // namespace

// The offsets into `head` add up: the EBML header is 4 ID bytes, a size byte and 35 of payload
// (A3), so 40; the Segment's ID and 8-byte size bring it to 52; Info takes 4 + 1 + 27 (9B), so
// Tracks starts at 84.
TEST(Matroska, WritesTheFormatsWorkedExamplesByteForByte) {
    const auto video = mkv::video_track(1, 1920, 1080, mkv::avcc(sps, pps));
    const auto head = mkv::header({video, mkv::audio_track(2, "A_PCM/FLOAT/IEEE", std::nullopt, 48000, 2, 32)});
    const auto audio_entry = sound_entry();
    const mkv::Bytes frame = {0xDE, 0xAD};
    const auto key = mkv::block(1, 0, true, frame);
    struct Case {
        const char* name;
        mkv::Bytes bytes;
        std::string expected;
    };
    // A one-byte size holds up to 126 (FE), because all value bits set means "unknown"; 127
    // therefore takes two bytes and 16383 three. Block times are signed 16-bit offsets from the
    // cluster, so -5 is FF FB. In the last case, 4800 frames of two 4-byte samples are 38400
    // bytes, and 4 bytes of block header make 38404, or 0x9604.
    const Case cases[] = {
        {"EBML header", part(head, 0, 40),
         "1A 45 DF A3 A3 42 86 81 01 42 F7 81 01 42 F2 81 04 42 F3 81 08 42 82 88 6D 61 74 72 6F "
         "73 6B 61 42 87 81 04 42 85 81 02"},
        {"Segment of unknown size", part(head, 40, 12), "18 53 80 67 01 FF FF FF FF FF FF FF"},
        {"Info's start", part(head, 52, 5), "15 49 A9 66 9B"},
        {"Tracks after Info's 32 bytes", part(head, 84, 4), "16 54 AE 6B"},
        {"1920 × 1080 Video element", tail(video, 10), "E0 88 B0 82 07 80 BA 82 04 38"},
        {"sound TrackEntry's start", part(audio_entry, 0, 2), "AE B2"},
        {"sound Audio element", tail(audio_entry, 19),
         "E1 91 B5 88 40 E7 70 00 00 00 00 00 9F 81 02 62 64 81 20"},
        {"configuration record", mkv::avcc(sps, pps),
         "01 64 00 28 FF E1 00 05 67 64 00 28 AC 01 00 02 68 EE"},
        {"cluster at 0 ms", mkv::cluster(0), "1F 43 B6 75 01 FF FF FF FF FF FF FF E7 81 00"},
        {"cluster at 2000 ms", mkv::cluster(2000),
         "1F 43 B6 75 01 FF FF FF FF FF FF FF E7 82 07 D0"},
        {"cluster at 65536 ms", tail(mkv::cluster(65536), 5), "E7 83 01 00 00"},
        {"cluster before the start", tail(mkv::cluster(-3), 3), "E7 81 00"},
        {"keyframe block at 0", key, "A3 86 81 00 00 80 DE AD"},
        {"block 5 ms before its cluster", part(mkv::block(1, -5, false, frame), 3, 2), "FF FB"},
        {"block 300 ms after it", part(mkv::block(2, 300, true, frame), 3, 2), "01 2C"},
        {"size 126", part(sized(126), 1, 1), "FE"},
        {"size 127", part(sized(127), 1, 2), "40 7F"},
        {"size 16382", part(sized(16382), 1, 2), "7F FE"},
        {"size 16383", part(sized(16383), 1, 3), "20 3F FF"},
        {"100 ms of 48 kHz stereo sound", part(mkv::block(2, 0, true, mkv::Bytes(38400)), 0, 4),
         "A3 20 96 04"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.bytes), c.expected) << c.name;
    // One ID byte, one size byte and the 50 bytes that B2 announces.
    EXPECT_EQ(audio_entry.size(), 52u);
    // The Video element ends the video entry, whose CodecPrivate holds the record.
    EXPECT_NE(hex(video).find(hex(mkv::avcc(sps, pps))), std::string::npos);
}

TEST(Matroska, AStreamWithoutSoundHasOneTrackEntry) {
    const auto video = mkv::video_track(1, 640, 360, mkv::avcc(sps, pps));
    const auto head = mkv::header({video});
    const auto tracks = part(head, 84, head.size() - 84);
    // Tracks: ID, one size byte, then exactly one TrackEntry holding the video entry.
    ASSERT_EQ(hex(part(head, 84, 4)), "16 54 AE 6B");
    // Four bytes of Tracks ID, its size, the entry's ID and the entry's size. A second entry would
    // make the total larger.
    EXPECT_EQ(tracks.size(), 4 + 1 + 1 + 1 + video.size());
    EXPECT_EQ(tracks[5], 0xAE);
}
