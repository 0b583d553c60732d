// The broadcast encoder with the real H.264 encoder, its output caught by feed callbacks installed
// through the C interface as the plugin installs them.
// gtest first: the X11 headers behind the encoder's frame type define None.
// clang-format off
#include <gtest/gtest.h>
#include "ScreenMac/screen_bridge.h"
#include "live_encoder.hpp"
// clang-format on

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace screenmac;
using namespace std::chrono_literals;

// Feeds gray pictures and sound into the live encoder and checks what it hands to the C feed. The
// two callbacks copy what they are given into lists shared under one mutex; the fixture empties
// those lists and installs the callbacks before a test, then takes them out after it. The picture
// tests send frames, stop the encoder and only then read the list. The bit rate and length-prefix
// tests call their functions directly and need no feed.
struct Video {
    std::vector<std::uint8_t> data, sps, pps;
    std::int64_t pts = 0;
    bool key = false;
    int width = 0, height = 0;
};
struct Audio {
    std::vector<float> samples;
    std::size_t frames = 0;
    int channels = 0;
    double rate = 0;
    std::int64_t pts = 0;
    int source = 0;
};

// Guards both lists, which the callbacks fill and the tests read. It isn't recursive, so a test
// must not hold it during a call that may run a callback on the same thread.
std::mutex mutex;
std::vector<Video> videos;
std::vector<Audio> audios;

void on_video(const std::uint8_t* data, std::size_t length, std::int64_t pts, std::int32_t key,
              std::int32_t width, std::int32_t height, const std::uint8_t* sps,
              std::size_t sps_length, const std::uint8_t* pps, std::size_t pps_length) {
    std::lock_guard lock(mutex);
    // A null pointer becomes an empty vector, so a parameter set that wasn't sent can be checked
    // with empty().
    auto bytes = [](const std::uint8_t* p, std::size_t n) {
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    };
    videos.push_back({bytes(data, length), bytes(sps, sps_length), bytes(pps, pps_length), pts,
                      key != 0, width, height});
}

void on_audio(const float* samples, std::size_t frames, std::int32_t channels, double rate,
              std::int64_t pts, std::int32_t source) {
    std::lock_guard lock(mutex);
    audios.push_back({std::vector<float>(samples, samples + frames * channels), frames, channels,
                      rate, pts, source});
}

std::shared_ptr<const Frame> picture(int width, int height, std::uint8_t shade) {
    auto f = std::make_shared<Frame>();
    f->image.width = width;
    f->image.height = height;
    f->image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // The four bytes of a pixel get the same value, one step brighter every 8 columns: at width
    // 640 the ramp adds 0 to 79. Sums past 255 wrap, as 178 + 79 = 257 becomes 1.
    for (std::size_t i = 0; i < f->image.pixels.size(); ++i)
        f->image.pixels[i] = static_cast<std::uint8_t>(shade + (i / 4 % width) / 8);
    return f;
}

std::vector<Video> caught() {
    std::lock_guard lock(mutex);
    return videos;
}

class Live : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(mutex);
        videos.clear();
        audios.clear();
        vx_screen_set_feed(on_video, on_audio);
    }
    void TearDown() override { vx_screen_set_feed(nullptr, nullptr); }
};

// 1920 × 1080 × 3 is 6,220,800. 640 × 360 gives 691,200 and is raised to the lower limit; 3840 ×
// 2160 gives 24,883,200 and is cut to the upper one.
TEST(LiveBitRate, ThreeBitsAPixelWithinTwoAndTwelveMegabits) {
    EXPECT_EQ(live_bit_rate(1920, 1080), 6220800);
    EXPECT_EQ(live_bit_rate(640, 360), 2000000);
    EXPECT_EQ(live_bit_rate(3840, 2160), 12000000);
}

TEST(LengthPrefixed, ParameterSetsLeaveTheDataAndEveryOtherUnitGetsItsLength) {
    const std::vector<std::uint8_t> annex_b = {
        0, 0, 0, 1,    0x09, 0xf0,                   // delimiter: left out
        0, 0, 0, 1,    0x67, 0x64, 0x00, 0x28, 0xac, // SPS
        0, 0, 1, 0x68, 0xee, 0x3c, 0x80,             // PPS after a 3-byte start code
        0, 0, 0, 1,    0x06, 0x05, 0x01,             // SEI
        0, 0, 0, 1,    0x65, 0x88, 0x84, 0x00, 0x00, // IDR slice with trailing zeros
    };
    // The low five bits of a unit's first byte tell its type: 0x67 gives 7, 0x68 gives 8. The last
    // slice has 5 bytes here but gets length 3, as the zeros at its end aren't part of the unit.
    const AccessUnit unit = length_prefixed(annex_b);
    EXPECT_EQ(unit.sps, (std::vector<std::uint8_t>{0x67, 0x64, 0x00, 0x28, 0xac}));
    EXPECT_EQ(unit.pps, (std::vector<std::uint8_t>{0x68, 0xee, 0x3c, 0x80}));
    EXPECT_EQ(unit.data, (std::vector<std::uint8_t>{0, 0, 0, 3, 0x06, 0x05, 0x01, //
                                                    0, 0, 0, 3, 0x65, 0x88, 0x84}));
    EXPECT_TRUE(length_prefixed({}).data.empty());
}

TEST_F(Live, FramesBecomeLengthPrefixedH264WithParameterSetsOnlyOnKeyframes) {
    LiveEncoder encoder(Size{640, 360});
    const std::int64_t t0 = 5'000'000;
    // Three seconds at 30 a second, each sent once the one before was taken.
    for (int i = 0; i < 90; ++i) {
        encoder.send(picture(640, 360, static_cast<std::uint8_t>(i * 2)), t0 + i * 33'333);
        if (i == 10) { // the same time again, or less than a millisecond later, is dropped
            encoder.send(picture(640, 360, 0), t0 + i * 33'333);
            encoder.send(picture(640, 360, 0), t0 + i * 33'333 + 999);
        }
        // Waits two seconds or a little more for the encoder to take the frame; sending on at once
        // could get frames dropped, and the count of 90 would fail.
        for (int w = 0; w < 2000 && encoder.in_flight() > 0; ++w)
            std::this_thread::sleep_for(1ms);
    }
    encoder.stop();
    const auto got = caught();
    ASSERT_EQ(got.size(), 90u);
    std::int64_t last_key = -1;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Video& v = got[i];
        EXPECT_EQ(v.pts, t0 + static_cast<std::int64_t>(i) * 33'333);
        EXPECT_EQ(v.width, 640);
        EXPECT_EQ(v.height, 360);
        // The data is a chain of length-prefixed units that fills it exactly.
        std::size_t at = 0;
        // Each step skips a 4-byte big-endian length and the unit behind it: 0, 0, 0, 3 moves on
        // by 7. A length that is too long carries the position past the end, and the check below
        // fails.
        while (at + 4 <= v.data.size())
            at += 4 + (std::size_t(v.data[at]) << 24 | std::size_t(v.data[at + 1]) << 16 |
                       std::size_t(v.data[at + 2]) << 8 | v.data[at + 3]);
        EXPECT_EQ(at, v.data.size()) << "frame " << i;
        if (v.key) {
            ASSERT_GE(v.sps.size(), 4u);
            EXPECT_EQ(v.sps[0] & 0x1f, 7);
            EXPECT_EQ(v.sps[1], 100) << "profile high";
            ASSERT_FALSE(v.pps.empty());
            EXPECT_EQ(v.pps[0] & 0x1f, 8);
            if (last_key >= 0) {
                // At 33,333 µs a frame, 60 frames are 1,999,980 µs, so a keyframe may come 60
                // frames after the last one but not 61.
                EXPECT_LE(v.pts - last_key, 2'000'000);
            }
            last_key = v.pts;
        } else {
            EXPECT_TRUE(v.sps.empty());
            EXPECT_TRUE(v.pps.empty());
        }
    }
    EXPECT_TRUE(got.front().key);
    EXPECT_GE(last_key, t0 + 1'900'000) << "a second keyframe within 2 s";
}

TEST_F(Live, AFourthFrameWhileThreeAreEncodingIsDroppedAndAStillPictureIsRepeatedEveryHalfSecond) {
    {
        LiveEncoder encoder(Size{1920, 1080});
        const auto big = picture(1920, 1080, 40);
        for (int i = 0; i < 10; ++i) {
            encoder.send(big, 1'000'000 + i * 33'333);
            EXPECT_LE(encoder.in_flight(), 3);
        }
        encoder.stop();
        EXPECT_LT(caught().size(), 10u);
        EXPECT_GE(caught().size(), 1u);
    }
    {
        std::lock_guard lock(mutex);
        videos.clear();
    }
    // The capture's beat: one frame, then only the idle checks.
    LiveEncoder::install(std::make_shared<LiveEncoder>(Size{320, 240}));
    const std::int64_t t0 = monotonic_us();
    LiveEncoder::frame(std::const_pointer_cast<const Frame>([&] {
        auto f = std::make_shared<Frame>(*picture(320, 240, 90));
        f->time_us = t0;
        return f;
    }()));
    // The times are made up, so nothing waits here. 450 is too early, 550 repeats the picture, and
    // the next repeat counts from there: 800 is only 250 ms on, 1050 is exactly 500 and enough.
    for (std::int64_t ms : {100, 300, 450, 550, 700, 800, 1050, 1200})
        LiveEncoder::tick(t0 + ms * 1000);
    LiveEncoder::take()->stop();
    std::vector<std::int64_t> times;
    for (const auto& v : caught())
        times.push_back(v.pts - t0);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 550'000, 1'050'000}));
}

TEST_F(Live, SoundGoesOnAsInterleavedStereoFloatsOnlyWhileACallbackIsInstalled) {
    SoundChunk chunk{microphone_sound, {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f}, 123456};
    LiveEncoder::sound(chunk);
    // With the sound callback gone the second chunk must vanish, leaving one entry in the list.
    vx_screen_set_feed(on_video, nullptr);
    LiveEncoder::sound(chunk);
    std::lock_guard lock(mutex);
    ASSERT_EQ(audios.size(), 1u);
    EXPECT_EQ(audios[0].samples, chunk.samples);
    EXPECT_EQ(audios[0].frames, 3u);
    EXPECT_EQ(audios[0].channels, 2);
    EXPECT_EQ(audios[0].rate, 48000.0);
    EXPECT_EQ(audios[0].pts, 123456);
    EXPECT_EQ(audios[0].source, 1);
}

} // namespace
