// The feed on its real thread, with a sink that collects what it is given; the stream is read
// back element by element.
#include "feed/feed.hpp"

#include <bit>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <atomic>
#include <thread>
#include <stdexcept>

using namespace plugins::screen;
using namespace plugins::screen::feed;

namespace {

// One block as it stands in the stream, with its time already made absolute so that tests can
// compare times across clusters. Track 1 is video and track 2 is sound.
struct Block {
    int track;
    std::int64_t ms; // cluster time + relative time
    bool keyframe;
    std::vector<std::uint8_t> data;
    // Sound data is 32-bit floats with the low byte first, put together by shifts so that the
    // result doesn't depend on the machine's byte order. The bytes 00 00 00 3F give 0x3F000000,
    // which is 0.5. Left and right alternate, so one frame takes 8 bytes.
    std::vector<float> samples() const {
        std::vector<float> out(data.size() / 4);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint32_t bits = 0;
            for (int b = 0; b < 4; ++b)
                bits |= std::uint32_t(data[i * 4 + b]) << (8 * b);
            out[i] = std::bit_cast<float>(bits);
        }
        return out;
    }
};

// What the tests look at after a run. The number of sink calls can't be seen in the bytes, so it
// is handed in from outside; the rest comes from parsing.
struct Stream {
    std::size_t calls = 0;
    bool header = false;
    std::vector<std::int64_t> clusters;
    std::vector<Block> blocks;
    std::vector<Block> on(int track) const {
        std::vector<Block> out;
        for (const auto& b : blocks)
            if (b.track == track)
                out.push_back(b);
        return out;
    }
    // Every sound sample, in order.
    std::vector<float> sound() const {
        std::vector<float> out;
        for (const auto& b : on(2)) {
            auto s = b.samples();
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
};

// Reads the stream: top-level EBML, the Segment and Clusters entered, Timecodes and blocks noted.
Stream read(const std::vector<std::uint8_t>& b, std::size_t calls) {
    Stream s;
    s.calls = calls;
    std::size_t at = 0;
    // Kept across elements, because a block carries only its distance from the time of the cluster
    // it is in.
    std::int64_t cluster = 0;
    // Reads an EBML number of variable length. The zero bits before the first 1 give the length:
    // 0x81 is one byte with value 1, and 0x40 0x02 is two bytes with value 2. Ids keep the marker
    // bit and sizes lose it. A number cut off at the end throws std::out_of_range, which
    // wait_for_blocks takes as data still to come.
    auto vint = [&](bool keep_marker) {
        const std::uint8_t first = b.at(at);
        int n = 1;
        while (n <= 8 && !(first & (0x80 >> (n - 1))))
            ++n;
        std::uint64_t v = keep_marker ? first : (first & (0xFF >> n));
        // A size whose value bits are all 1, such as the single byte 0xFF, means that the length
        // is unknown.
        bool all_ones = (first & (0xFF >> n)) == (0xFF >> n);
        for (int i = 1; i < n; ++i) {
            v = (v << 8) | b.at(at + i);
            all_ones = all_ones && b.at(at + i) == 0xFF;
        }
        at += n;
        return std::pair{v, all_ones && !keep_marker};
    };
    while (at < b.size()) {
        const auto [id, _] = vint(true);
        const auto [size, unknown] = vint(false);
        // Going inside means not skipping the content: the position stays just behind the
        // element's header and its children are read by the same loop. The size isn't needed for
        // that, so a segment or cluster of unknown length can be read as well.
        if (id == 0x18538067 || id == 0x1F43B675) { // Segment, Cluster: go inside
            // -1 stands for a cluster whose Timecode has not been read; the Timecode element
            // replaces it.
            if (id == 0x1F43B675)
                s.clusters.push_back(-1);
            continue;
        }
        if (id == 0x1A45DFA3)
            s.header = true;
        // The cluster's Timecode, a big-endian number of 1 or more bytes. It has to come before
        // the cluster's blocks, or they would be placed by the previous cluster's time.
        if (id == 0xE7) {
            std::int64_t v = 0;
            for (std::uint64_t i = 0; i < size; ++i)
                v = (v << 8) | b.at(at + i);
            cluster = v;
            s.clusters.back() = v;
        }
        // A SimpleBlock: one byte for the track with its marker bit, two for the relative time,
        // one for the flags, then the data from the fifth byte on. The time is signed, which is
        // why it passes through int16_t: 0x00 0x28 is 40 and 0xFF 0xFF is -1.
        if (id == 0xA3) {
            const auto rel = static_cast<std::int16_t>((b.at(at + 1) << 8) | b.at(at + 2));
            s.blocks.push_back(Block{b.at(at) & 0x7F, cluster + rel, (b.at(at + 3) & 0x80) != 0,
                                     std::vector<std::uint8_t>(b.begin() + at + 4, b.begin() + at + size)});
        }
        at += size;
    }
    return s;
}

// Runs a feed over the packets and collects its stream once its thread has ended.
class FeedRun {
  public:
    // The sink holds a shared pointer whose deleter sets `finished`. Once the constructor returns,
    // only copies of the sink keep it alive, so the flag is set when the feed has let go of the
    // last one, and finish() can wait for that.
    explicit FeedRun(bool sound) {
        auto done = std::shared_ptr<Collected>(new Collected(), [](Collected* c) {
            {
                std::lock_guard lock(c->owner->mutex);
                c->owner->finished = true;
            }
            c->owner->ended.notify_all();
            delete c;
        });
        // Set before the feed exists, because the sink reaches the run through this pointer.
        done->owner = this;
        feed_.emplace(sound, [done](std::span<const std::uint8_t> bytes) {
            // Set before the waiting loop, so a test can tell that the feed's thread is stuck in
            // the sink and takes nothing more from the channel.
            done->owner->entered = true;
            while (done->owner->hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Locked only after the wait, so a held sink doesn't keep the test's thread from the
            // mutex.
            std::lock_guard lock(done->owner->mutex);
            done->owner->bytes.insert(done->owner->bytes.end(), bytes.begin(), bytes.end());
            ++done->owner->calls;
            done->owner->first_call_size = done->owner->first_call_size ? done->owner->first_call_size : bytes.size();
        });
    }
    Feed& feed() { return *feed_; }
    // Waits until the sink has been handed `count` blocks of `track`, as a reader catching up.
    bool wait_for_blocks(int track, std::size_t count) {
        // A generous limit that is reached only on failure; a successful wait returns at the first
        // poll that finds enough blocks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            try {
                std::lock_guard lock(mutex);
                // The whole stream is parsed afresh at each poll, under the lock, since the sink
                // may be appending to it.
                if (read(bytes, calls).on(track).size() >= count)
                    return true;
            } catch (const std::out_of_range&) {
                // an element not yet whole
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Ends the feed and then waits for its sink to be released, so the bytes are complete when
    // they are read. The mutex is taken only after the reset, because the sink and the deleter
    // need it to finish. The feed is gone afterwards, so feed() must not be used again.
    Stream finish() {
        feed_.reset();
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(5), [&] { return finished; }));
        return read(bytes, calls);
    }

    struct Collected {
        FeedRun* owner = nullptr;
    };
    std::atomic<bool> hold = false;    // the sink waits while set, as a slow reader would
    std::atomic<bool> entered = false; // the sink was called
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by the mutex and set by the deleter, not by the sink.
    bool finished = false;
    std::vector<std::uint8_t> bytes;
    std::size_t calls = 0;
    std::size_t first_call_size = 0;

  private:
    // Declared last and so destroyed first, before the mutex and the buffers that the sink uses.
    std::optional<Feed> feed_;
};

const std::vector<std::uint8_t> sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
const std::vector<std::uint8_t> pps = {0x68, 0xEE};
constexpr std::int64_t t0 = 1'000'000'000; // the capture clock's time of the first keyframe

// Times are given in milliseconds after the first keyframe and turned into the capture clock's
// microseconds.
VideoFrame key(std::int64_t ms, std::vector<std::uint8_t> data = {1, 2, 3}) {
    return VideoFrame{std::move(data), sps, pps, t0 + ms * 1000, 1920, 1080, true};
}
// A frame between keyframes comes without sps and pps, so it can't open a stream.
VideoFrame delta(std::int64_t ms, std::vector<std::uint8_t> data = {4}) {
    return VideoFrame{std::move(data), {}, {}, t0 + ms * 1000, 1920, 1080, false};
}
// `frames` counts per channel: 480 frames are 10 ms at 48 kHz and hold 960 values in stereo.
// Chunks with different `source` numbers are mixed, not joined one after another.
SoundChunk chunk(std::int64_t ms, std::size_t frames, float value, std::uint32_t source = 0,
                 double rate = 48000, std::uint32_t channels = 2) {
    return SoundChunk{std::vector<float>(frames * channels, value), channels, rate,
                      t0 + ms * 1000, source};
}

// The number of samples from `from` on that equal `value`, in a row.
std::size_t run_of(const std::vector<float>& s, std::size_t from, float value) {
    // Stays 0 when `from` is at or past the end. The comparison is exact, so a value that the mix
    // changes even slightly ends the run.
    std::size_t n = 0;
    while (from + n < s.size() && s[from + n] == value)
        ++n;
    return n;
}

} // namespace

TEST(Feed, NothingComesBeforeAUsableKeyframeThenHeaderClusterAndBlockInOneCall) {
    FeedRun run(false);
    run.feed().video(delta(0));
    // Three bytes of sps are too few, and the next keyframe lacks its pps. Both are passed over
    // like the delta before them, so the stream starts with the frame at 10 ms.
    auto short_sps = key(5);
    short_sps.sps = {0x67, 0x64, 0x00};
    run.feed().video(short_sps);
    auto no_pps = key(6);
    no_pps.pps.clear();
    run.feed().video(no_pps);
    run.feed().video(key(10, {9, 9}));
    auto s = run.finish();
    EXPECT_EQ(s.calls, 1u);
    EXPECT_TRUE(s.header);
    // The first usable keyframe sets time 0, although it came 10 ms after the test's own start.
    EXPECT_EQ(s.clusters, std::vector<std::int64_t>{0});
    ASSERT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.blocks[0].data, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_TRUE(s.blocks[0].keyframe);
}

TEST(Feed, VideoClustersFollowKeyframesAndTimeOnlyMovesForward) {
    FeedRun run(false);
    run.feed().video(key(0));
    run.feed().video(delta(40));
    run.feed().video(delta(39)); // 1 ms older: dropped
    run.feed().video(delta(33040)); // too far for the open cluster's 16-bit times
    run.feed().video(key(35000));
    run.feed().video(delta(35033));
    auto s = run.finish();
    // A block's distance from its cluster must fit in 16 signed bits, at most 32767 ms. 33040
    // doesn't fit behind the cluster at 0, so a cluster opens on a delta frame. 35000 is only 1960
    // ms further but is a keyframe, which opens one regardless.
    EXPECT_EQ(s.clusters, (std::vector<std::int64_t>{0, 33040, 35000}));
    std::vector<std::int64_t> times;
    for (const auto& b : s.on(1))
        times.push_back(b.ms);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 40, 33040, 35000, 35033}));
}

TEST(Feed, SoundIsResampledJoinedAndPlacedAsTheMixRules) {
    // No real run is 0 samples long, so 0 can stand for a run of unknown length.
    constexpr std::size_t some = 0;
    struct Case {
        const char* name;
        std::vector<SoundChunk> chunks;
        // Runs of equal samples (left and right interleaved) expected from the stream's start;
        // `some` is a run of any length above 0.
        std::vector<std::pair<float, std::size_t>> runs;
    };
    // The counts follow from 48 samples a millisecond. 1024 frames at 44.1 kHz are 1024 * 48000 /
    // 44100 = 1114.6, rounded to 1115. A chunk of 480 frames ends at 10 ms, so one at 15 ms leaves
    // a 5 ms gap that is closed, while one at 30 ms leaves 20 ms, kept as 960 silent frames.
    // Counts are doubled because left and right are separate samples.
    const Case cases[] = {
        {"44.1 kHz: 1024 frames become 1115", {chunk(0, 1024, 0.5f, 0, 44100)},
         {{0.5f, 1115 * 2}, {0.0f, some}}},
        {"48 kHz: 960 frames stay 960", {chunk(0, 960, 0.5f)}, {{0.5f, 960 * 2}, {0.0f, some}}},
        {"a 5 ms gap is joined", {chunk(0, 480, 0.25f), chunk(15, 480, 0.25f)},
         {{0.25f, 960 * 2}, {0.0f, some}}},
        {"a 20 ms gap stays silent", {chunk(0, 480, 0.25f), chunk(30, 480, 0.25f)},
         {{0.25f, 480 * 2}, {0.0f, 960 * 2}, {0.25f, 480 * 2}}},
        {"a chunk 6 s ahead is appended", {chunk(0, 480, 0.25f), chunk(6000, 480, 0.5f)},
         {{0.25f, 480 * 2}, {0.5f, 480 * 2}, {0.0f, some}}},
        {"sources at the same time are summed",
         {chunk(0, 480, 0.25f, 0), chunk(0, 480, 0.25f, 1)}, {{0.5f, 480 * 2}}},
        {"a sum above 1 is written as 1", {chunk(0, 480, 0.75f, 0), chunk(0, 480, 0.75f, 1)},
         {{1.0f, 480 * 2}}},
        {"mono is heard on both sides", {chunk(0, 480, 0.3f, 1, 48000, 1)}, {{0.3f, 480 * 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedRun run(true);
        // The keyframe comes first because it sets the time from which the sound is placed.
        run.feed().video(key(0));
        for (const auto& ch : c.chunks)
            run.feed().sound(ch);
        run.feed().video(delta(1300)); // writes the sound up to 1.1 s
        auto s = run.finish();
        const auto sound = s.sound();
        std::size_t at = 0;
        for (const auto& [value, count] : c.runs) {
            if (count == some) {
                EXPECT_GT(run_of(sound, at, value), 0u) << "at sample " << at << " of " << value;
            } else {
                // run_of measures the run to its end, so a run that is too long fails as well as
                // one that is too short.
                EXPECT_EQ(run_of(sound, at, value), count) << "at sample " << at << " of " << value;
            }
            // An open run adds 0 and leaves the position where it is, so it can only stand last in
            // a case.
            at += count;
        }
    }
}

TEST(Feed, WithoutSoundArrivingSilenceFollowsTheVideo200MsBehind) {
    FeedRun run(true);
    for (int ms = 0; ms <= 1000; ms += 100)
        run.feed().video(ms ? delta(ms) : key(0));
    run.feed().sound(chunk(-500, 480, 0.5f)); // before the stream's start: lost
    auto s = run.finish();
    const auto sound = s.on(2);
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound.front().ms, 0);
    std::size_t frames = 0;
    for (const auto& b : sound) {
        EXPECT_TRUE(b.keyframe);
        for (float v : b.samples())
            EXPECT_EQ(v, 0.0f);
        // Two channels of 4-byte floats make 8 bytes a frame.
        frames += b.data.size() / 8;
    }
    EXPECT_EQ(frames, 800u * 48); // up to 1000 ms less 200 ms
}

TEST(Feed, AStreamWithoutSoundIgnoresSoundAndALostFrameClosesTheGate) {
    FeedRun run(false);
    // Holding the sink blocks the feed's thread, which is the only way here to fill the channel by
    // a known amount.
    run.hold = true;
    run.feed().video(key(0));
    // The keyframe has to be out of the channel before the filling starts, or the count below
    // would be off by one.
    while (!run.entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.feed().sound(chunk(0, 480, 0.5f));
    // The sound chunk takes one place and these frames take the remaining channel_capacity - 1, so
    // the next frame finds no room.
    for (int i = 1; i < int(channel_capacity); ++i)
        run.feed().video(delta(i)); // fills the channel behind the sound chunk
    run.feed().video(delta(500));   // lost: the channel is full
    run.hold = false;
    // The keyframe and the channel_capacity - 1 deltas make exactly this many blocks. Without the
    // wait, the next frames could be lost to a full channel and the test would say nothing about
    // the gate.
    ASSERT_TRUE(run.wait_for_blocks(1, channel_capacity)); // the channel has drained
    run.feed().video(delta(6000)); // gets through the channel only after a keyframe
    run.feed().video(key(7000));
    run.feed().video(delta(7033));
    auto s = run.finish();
    EXPECT_TRUE(s.on(2).empty());
    std::vector<std::int64_t> times;
    for (const auto& b : s.on(1))
        times.push_back(b.ms);
    // The two extra blocks are the keyframe at 7000 and the delta after it. The delta at 6000 is
    // missing although there was room for it, because the frames it builds on had a hole.
    ASSERT_EQ(times.size(), channel_capacity + 2);
    EXPECT_EQ(times[channel_capacity - 1], std::int64_t(channel_capacity - 1));
    EXPECT_EQ(times[channel_capacity], 7000);
    EXPECT_EQ(times[channel_capacity + 1], 7033);
}

TEST(Feed, SoundBlocksStartOnWholeMillisecondsAndNoTwoShareOne) {
    FeedRun run(true);
    run.feed().video(key(0));
    // Chunks of uneven lengths, as a sound server hands them over, between frames.
    std::int64_t frames = 0;
    for (int i = 0; i < 60; ++i) {
        // Lengths run from 437 to at most 736 frames and are mostly no multiple of 48, so chunk
        // ends fall between whole milliseconds. The first one ends after 9.1 ms and the next is
        // stamped 9.
        const std::size_t n = 437 + (i * 97) % 300;
        run.feed().sound(chunk(frames * 1000 / 48000, n, 0.25f));
        frames += static_cast<std::int64_t>(n);
        if (i % 3 == 2)
            run.feed().video(delta(frames * 1000 / 48000));
    }
    auto s = run.finish();
    const auto sound = s.on(2);
    ASSERT_GT(sound.size(), 10u);
    std::int64_t position = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        // The position is the sum of the frames in the blocks before, so this checks two things at
        // once: a block starts on a whole millisecond, and there is no gap or overlap with the one
        // before. A block at 20 ms must follow exactly 960 frames.
        EXPECT_EQ(sound[i].ms * 48, position) << "block " << i << " starts where it says";
        if (i > 0) {
            EXPECT_GT(sound[i].ms, sound[i - 1].ms) << "block " << i;
        }
        position += static_cast<std::int64_t>(sound[i].data.size() / 8);
    }
}
