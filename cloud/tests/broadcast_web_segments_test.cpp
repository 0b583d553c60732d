// A browser's broadcast turned into MPEG-TS segments by the service, with the system ffmpeg: a
// WebM stream made here and cut into uneven chunks goes up as the recorder's pieces would, and
// the watch page's playlist lists the segments made of it.
#include "broadcasts/relays.hpp"
#include "broadcasts/ts_times.hpp"
#include "broadcasts/web_segments.hpp"
#include "rtmp_server.hpp"
#include "service_fixture.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace cloud {
namespace {

using testing::Answer;
using namespace std::chrono_literals;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `bytes` cut into chunks of uneven sizes, none of them on a boundary of the stream's own.
std::vector<std::string> uneven_chunks(const std::string& bytes) {
    const std::size_t sizes[] = {7919, 101, 40009, 3, 23456, 65537, 1201};
    std::vector<std::string> out;
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
        out.push_back(bytes.substr(at, sizes[i % std::size(sizes)]));
        at += out.back().size();
    }
    return out;
}

// A playlist's segments: number and listed length.
std::vector<std::pair<std::int64_t, double>> listed(const std::string& playlist) {
    std::vector<std::pair<std::int64_t, double>> out;
    std::istringstream lines(playlist);
    double length = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#EXTINF:"))
            length = std::stod(line.substr(8));
        else if (line.starts_with("pieces/"))
            out.emplace_back(std::stoll(line.substr(7)), length);
    }
    return out;
}

class WebSegmentsTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        start([](Config& c) { c.broadcasts.private_relay_hosts = true; });
        token = sign_up("ann@example.com");
    }

    // A 9-second stream as a browser's recorder makes it for `input`: H.264 or VP8 with Opus.
    std::string source(const std::string& input) {
        const std::string file = folder + "/source-" + input + ".webm";
        const std::string video = input == "web-h264"
                                      ? "-c:v libx264 -preset ultrafast -g 60 -f matroska"
                                      : "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 400k -f webm";
        test_servers::output_of("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi "
                                "-i sine=frequency=440:sample_rate=48000 -t 9 -c:a libopus " +
                                video + " '" + file + "' 2>&1");
        return file;
    }
    // The media duration of a file as ffprobe reads it.
    static double duration(const std::string& file) {
        return std::stod(test_servers::output_of(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
    }

    struct Made {
        std::string id, watch_token;
    };
    Made make(const std::string& input, const json& destinations = json::array()) {
        Answer made = call("POST", "/v1/broadcasts",
                           {{"kind", "live"},
                            {"input", input},
                            {"destinations", destinations},
                            {"watch", {{"access", "anyone"}, {"rewind", true}}}},
                           as(token));
        EXPECT_EQ(made.status, 200u) << made.body;
        const json b = made.body["broadcast"];
        const std::string url = b.value("watchUrl", "");
        return {b["id"], url.substr(url.find("/w/") + 3)};
    }
    void send(const std::string& id, std::int64_t seq, const std::string& bytes) {
        Answer address = call("POST", "/v1/broadcasts/" + id + "/pieces",
                              {{"seq", seq}, {"bytes", bytes.size()}}, as(token));
        ASSERT_EQ(address.status, 200u) << address.body;
        ASSERT_EQ(put_stream(address.body["url"], bytes).status, 200u);
    }
    void end(const std::string& id, std::int64_t last) {
        ASSERT_EQ(call("POST", "/v1/broadcasts/" + id + "/end", {{"lastSeq", last}}, as(token)).status,
                  200u);
    }
    std::string playlist(const Made& b) {
        Answer a = call("GET", "/v1/watch/" + b.watch_token + "/playlist.m3u8");
        return a.status == 200 ? a.raw.body() : "";
    }
    std::string segment(const Made& b, std::int64_t seq) {
        Answer a = call("GET", "/v1/watch/" + b.watch_token + "/pieces/" + std::to_string(seq) + ".ts");
        EXPECT_EQ(a.status, 200u);
        return a.raw.body();
    }
    json record(const std::string& id) {
        return call("GET", "/v1/broadcasts/" + id, nullptr, as(token)).body["broadcast"];
    }
    // Waits until `done` holds, looking every 100 ms; false after 90 s.
    template <typename P> static bool wait_until(P done) {
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool ended(const Made& b) {
        return call("GET", "/v1/watch/" + b.watch_token).body.value("phase", "") == "ended";
    }

    std::string token;
};

TEST_F(WebSegmentsTest, ChunksBecomeSegmentsAsLongAsTheSource) {
    for (const std::string input : {"web-h264", "web"}) {
        SCOPED_TRACE(input);
        const std::string file = source(input);
        const auto chunks = uneven_chunks(read(file));
        ASSERT_GT(chunks.size(), 5u);
        Made b = make(input);
        for (std::size_t i = 0; i < chunks.size(); ++i)
            send(b.id, static_cast<std::int64_t>(i), chunks[i]);
        end(b.id, static_cast<std::int64_t>(chunks.size()) - 1);
        {
            BroadcastRelays relays(*service);
            relays.start();
            ASSERT_TRUE(wait_until([&] { return ended(b); })) << playlist(b);
        }
        const std::string list = playlist(b);
        EXPECT_TRUE(list.ends_with("#EXT-X-ENDLIST\n")) << list;
        const auto segments = listed(list);
        ASSERT_GE(segments.size(), 4u) << list;
        double total = 0;
        std::string joined;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].first, static_cast<std::int64_t>(i)) << list;
            // About two seconds each, cut on the key frames.
            if (i + 1 < segments.size()) {
                EXPECT_NEAR(segments[i].second, 2.0, 0.1) << list;
            }
            total += segments[i].second;
            const std::string bytes = segment(b, segments[i].first);
            EXPECT_TRUE(ts_times(bytes).has_value());
            joined += bytes;
        }
        EXPECT_NEAR(total, duration(file), 0.1) << list;
        // Played one after another, the segments are the whole stream, H.264 with AAC sound.
        const std::string all = folder + "/joined-" + input + ".ts";
        std::ofstream(all, std::ios::binary) << joined;
        EXPECT_NEAR(duration(all), duration(file), 0.1);
        EXPECT_TRUE(test_servers::output_of("ffprobe -v error -show_entries stream=codec_name "
                                            "-of csv=p=0 '" + all + "'")
                        .starts_with("h264\naac\n"));
        EXPECT_EQ(test_servers::decoded_frames(all), 270);
    }
}

// Chunks come one at a time while the playlist is read: a segment is listed only once whole, so
// what a viewer fetched when it first appeared is what it still is once the stream is over; a
// restart of the service mid-stream goes on from the chunks kept, with no segment listed twice
// and nothing lost.
TEST_F(WebSegmentsTest, OnlyWholeSegmentsAreListedAndARestartGoesOnWithoutARepeat) {
    const std::string file = source("web-h264");
    const auto chunks = uneven_chunks(read(file));
    Made b = make("web-h264");
    std::map<std::int64_t, std::string> first_seen;
    auto look = [&] {
        for (const auto& [seq, length] : listed(playlist(b)))
            if (!first_seen.contains(seq))
                first_seen[seq] = segment(b, seq);
    };
    const std::size_t half = chunks.size() * 2 / 3;
    {
        BroadcastRelays relays(*service);
        relays.start();
        for (std::size_t i = 0; i < half; ++i) {
            send(b.id, static_cast<std::int64_t>(i), chunks[i]);
            look();
        }
        ASSERT_TRUE(wait_until([&] {
            look();
            return first_seen.size() >= 2;
        }));
    }
    // The service stops (its ffmpeg with it, mid-segment) and starts again once its lease ran out.
    const auto before = first_seen;
    start([](Config& c) { c.broadcasts.private_relay_hosts = true; });
    service->shift_clock(30);
    BroadcastRelays relays(*service);
    relays.start();
    for (std::size_t i = half; i < chunks.size(); ++i) {
        send(b.id, static_cast<std::int64_t>(i), chunks[i]);
        look();
    }
    end(b.id, static_cast<std::int64_t>(chunks.size()) - 1);
    // Asked before the look, so every segment listed by the time the broadcast is over is seen.
    ASSERT_TRUE(wait_until([&] {
        const bool over = ended(b);
        look();
        return over;
    }));
    const std::string list = playlist(b);
    const auto segments = listed(list);
    double total = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].first, static_cast<std::int64_t>(i)) << list;
        total += segments[i].second;
        ASSERT_TRUE(first_seen.contains(segments[i].first)) << "segment " << i << " was never seen";
        EXPECT_EQ(segment(b, segments[i].first), first_seen.at(segments[i].first))
            << "segment " << i << " changed after it was listed";
        EXPECT_EQ(first_seen.at(segments[i].first).size() % 188, 0u);
    }
    EXPECT_EQ(first_seen.size(), segments.size());
    for (const auto& [seq, bytes] : before)
        EXPECT_EQ(segment(b, seq), bytes) << "segment " << seq << " was made again after the restart";
    EXPECT_NEAR(total, duration(file), 0.1) << list;
}

// The ffmpeg processes this test process started that convert broadcast `id`.
int conversions_of(const std::string& id) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = read(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state != "Z" &&
            read(entry.path().string() + "/cmdline").find(id + "/converting") != std::string::npos)
            ++n;
    }
    return n;
}

// Two service processes on one store: the holder of a broadcast's lease converts it, the other
// doesn't; once the holder is gone and its lease has run out, the other goes on from the chunks
// kept, with no segment made twice.
TEST_F(WebSegmentsTest, OneProcessConvertsABroadcastAndAnotherTakesOver) {
    const std::string file = source("web-h264");
    const auto chunks = uneven_chunks(read(file));
    Made b = make("web-h264");
    const std::size_t third = chunks.size() / 3;
    auto sent = [&, next = std::size_t{0}](std::size_t until) mutable {
        for (; next < until; ++next)
            send(b.id, static_cast<std::int64_t>(next), chunks[next]);
    };
    auto holder = std::make_unique<BroadcastRelays>(*service);
    holder->start();
    sent(third);
    ASSERT_TRUE(wait_until([&] { return conversions_of(b.id) == 1; }));
    BroadcastRelays other(*service);
    other.start();
    sent(2 * third);
    int most = 0;
    ASSERT_TRUE(wait_until([&] {
        most = std::max(most, conversions_of(b.id));
        return listed(playlist(b)).size() >= 2;
    }));
    EXPECT_EQ(most, 1);
    const auto before = listed(playlist(b));
    holder.reset();
    service->shift_clock(30);
    sent(chunks.size());
    end(b.id, static_cast<std::int64_t>(chunks.size()) - 1);
    ASSERT_TRUE(wait_until([&] {
        most = std::max(most, conversions_of(b.id));
        return ended(b);
    }));
    EXPECT_EQ(most, 1);
    const auto segments = listed(playlist(b));
    ASSERT_GT(segments.size(), before.size());
    double total = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].first, static_cast<std::int64_t>(i));
        total += segments[i].second;
    }
    EXPECT_NEAR(total, duration(file), 0.1);
}

// A conversion that can't run says why where the broadcast's trouble is reported (its record and
// its destination), and the watch page's stream ends instead of waiting for segments that won't
// come.
TEST_F(WebSegmentsTest, AConversionThatFailsSaysWhy) {
    test_servers::RtmpServer server(folder + "/rtmp", false);
    const json studio = {
        {{"name", "Studio"}, {"url", "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live"}}};
    struct Case {
        const char* what;
        std::string ffmpeg;
        std::string chunk;
        std::string says;
    };
    const Case cases[] = {
        {"no ffmpeg", folder + "/missing/ffmpeg", read(source("web-h264")),
         "The stream from the browser couldn't be converted: Couldn't start ffmpeg: No such file "
         "or directory"},
        {"chunks that aren't WebM", "ffmpeg", std::string(50'000, 'x'),
         "The stream from the browser couldn't be converted: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Made b = make("web-h264", studio);
        send(b.id, 0, c.chunk);
        end(b.id, 0);
        BroadcastRelays relays(*service, c.ffmpeg);
        relays.start();
        ASSERT_TRUE(wait_until([&] {
            const json now = record(b.id);
            return now["state"] == "ended" && now["failure"].is_string();
        })) << record(b.id);
        const json over = record(b.id);
        const std::string failure = over["failure"];
        EXPECT_TRUE(failure.starts_with(c.says)) << failure;
        EXPECT_NE(failure, "The stream from the browser couldn't be converted: ");
        // The relay says the same (without ffmpeg it couldn't start either, and says so itself).
        EXPECT_EQ(over["destinations"][0]["state"], "failed") << over;
        EXPECT_TRUE(failure.ends_with(over["destinations"][0].value("error", "-"))) << over;
        EXPECT_TRUE(ended(b));
        EXPECT_EQ(call("GET", "/v1/watch/" + b.watch_token).body["hasPieces"], false);
    }
}

// Relays of a browser's broadcast send the segments: the server's recording decodes whole.
TEST_F(WebSegmentsTest, RelaysSendTheSegments) {
    test_servers::RtmpServer server(folder + "/rtmp", false);
    const std::string app = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
    const std::string file = source("web-h264");
    const auto chunks = uneven_chunks(read(file));
    Made b = make("web-h264", {{{"name", "Studio"}, {"url", app}, {"key", "show"}}});
    for (std::size_t i = 0; i < chunks.size(); ++i)
        send(b.id, static_cast<std::int64_t>(i), chunks[i]);
    end(b.id, static_cast<std::int64_t>(chunks.size()) - 1);
    BroadcastRelays relays(*service);
    relays.start();
    ASSERT_TRUE(wait_until([&] { return record(b.id)["state"] == "ended"; })) << record(b.id);
    EXPECT_EQ(record(b.id)["destinations"][0]["state"], "ended") << record(b.id);
    EXPECT_EQ(test_servers::decoded_frames(server.recording("show")), 270);
}

} // namespace
} // namespace cloud
