// The caption rewriter on damaged real streams, built with AddressSanitizer and UBSan: seeded bit
// flips, cuts and junk between packets of an encoder's own output, fed in random block sizes,
// never crash it, and a stream whose program map has no H.264 always comes out unchanged.
#include "caption_ts.hpp"
#include "live/caption_mux.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <unistd.h>

using namespace velmora::live;
using caption_test::Bytes;
namespace fs = std::filesystem;

namespace {

// Two seconds of ffmpeg's test picture and a tone as MPEG-TS, in `codec`.
Bytes encoded(const std::string& codec) {
    const auto file = fs::temp_directory_path() /
                      ("velmora-fuzz-" + std::to_string(::getpid()) + "-" + codec + ".ts");
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=2 -f lavfi -i "
        "sine=duration=2 -c:v " + codec + " -g 15 -c:a aac -f mpegts '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    fs::remove(file);
    return bytes;
}

CaptionSchedule busy_schedule() {
    return pages({{0.0, 0.5, "Ça va, très bien — «oui»"},
                  {0.5, 1.0, "Łódź ½ ♪"},
                  {1.2, 1.9, std::string(100, 'w')}},
                 30);
}

Bytes run(CaptionMux& mux, const Bytes& in, std::mt19937& random) {
    Bytes out;
    std::uniform_int_distribution<std::size_t> size(1, 70'000);
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t n = std::min(size(random), in.size() - i);
        const auto b = mux.push(std::span(in.data() + i, n));
        out.insert(out.end(), b.begin(), b.end());
        i += n;
    }
    const auto rest = mux.flush();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes mutated(Bytes bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 2);
    const int mutations = 1 + static_cast<int>(random() % 40);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
        std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
        switch (kind(random)) {
        case 0: // a bit flip
            bytes[at(random)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            break;
        case 1: { // a cut
            const std::size_t from = at(random);
            const std::size_t n = std::min<std::size_t>(1 + random() % 400, bytes.size() - from);
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                        bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        default: { // junk between packets
            const std::size_t packet = (at(random) / 188) * 188;
            Bytes junk(1 + random() % 300);
            for (auto& b : junk)
                b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0x47 : random());
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(packet), junk.begin(),
                         junk.end());
        }
        }
    }
    return bytes;
}

} // namespace

TEST(CaptionFuzz, DamagedH264StreamsNeverCrashTheRewriter) {
    const Bytes stream = encoded("libx264");
    ASSERT_GT(stream.size(), 188u * 50);
    std::mt19937 random(46);
    // Undamaged, every byte comes out and each unit gains its SEI.
    {
        CaptionMux mux(busy_schedule(), 30);
        const auto out = run(mux, stream, random);
        EXPECT_GT(out.size(), stream.size());
        EXPECT_EQ(out.size() % 188, 0u);
    }
    for (int round = 0; round < 300; ++round) {
        CaptionMux mux(busy_schedule(), static_cast<std::uint32_t>(round % 61));
        const auto out = run(mux, mutated(stream, random), random);
        EXPECT_FALSE(out.empty());
    }
}

TEST(CaptionFuzz, WithoutH264TheStreamComesOutUnchanged) {
    const Bytes stream = encoded("mpeg2video");
    ASSERT_GT(stream.size(), 188u * 50);
    std::mt19937 random(608);
    for (int round = 0; round < 300; ++round) {
        // Flips and cuts that leave the program tables alone (a flip there could make one up).
        Bytes damaged = mutated(stream, random);
        std::copy(stream.begin(), stream.begin() + 376, damaged.begin());
        CaptionMux mux(busy_schedule(), 30);
        ASSERT_EQ(run(mux, damaged, random), damaged) << "round " << round;
    }
}

// On an undamaged encoder stream: the other packets come out the same and in the same order, each
// video unit is its original PES with one SEI before the first slice, and the video's continuity
// counters run on without a gap.
TEST(CaptionFuzz, RewritingAddsOnlyTheSei) {
    const Bytes stream = encoded("libx264");
    const auto schedule = pages({{0.3, 0.9, "Ça va"}, {1.0, 1.6, "Łódź ½ ♪"}}, 30);
    CaptionMux mux(schedule, 30);
    std::mt19937 random(1);
    const Bytes out = run(mux, stream, random);
    ASSERT_EQ(out.size() % 188, 0u);

    const auto others = [](const Bytes& s) {
        Bytes o;
        for (std::size_t i = 0; i + 188 <= s.size(); i += 188)
            if ((((s[i + 1] & 0x1F) << 8) | s[i + 2]) != caption_test::video_pid)
                o.insert(o.end(), s.begin() + i, s.begin() + i + 188);
        return o;
    };
    EXPECT_EQ(others(out), others(stream));

    const auto before = caption_test::read_units(stream);
    const auto after = caption_test::read_units(out);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_GT(before.size(), 50u);
    std::uint8_t cc = after.front().counters.front();
    std::size_t with_captions = 0;
    for (std::size_t u = 0; u < before.size(); ++u) {
        const auto& a = after[u];
        ASSERT_FALSE(a.pairs.empty()) << u;
        if (a.pairs != std::vector<CaptionPair>{{0, 0}})
            with_captions += a.pairs.size();
        const auto sei = caption_sei(a.pairs);
        auto at = std::search(a.pes.begin(), a.pes.end(), sei.begin(), sei.end());
        ASSERT_NE(at, a.pes.end()) << u;
        Bytes without(a.pes.begin(), at);
        without.insert(without.end(), at + static_cast<std::ptrdiff_t>(sei.size()), a.pes.end());
        EXPECT_EQ(without, before[u].pes) << u; // ffmpeg writes video PES length 0: unchanged
        for (auto c : a.counters) {
            ASSERT_EQ(c, cc) << u;
            cc = (cc + 1) & 0x0F;
        }
    }
    // Every scheduled pair went out (the schedule ends within the stream's 60 frames).
    ASSERT_LT(schedule.rbegin()->first, 60u);
    EXPECT_EQ(with_captions, schedule.size());
}
