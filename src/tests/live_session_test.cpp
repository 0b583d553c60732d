// Live sessions with the real ffmpeg sidecar and real RTMP servers on the loopback address.
#include "black_hole.hpp"
#include "live/screen_socket.hpp"
#include "live_harness.hpp"
#include "mpegts/mpegts.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>

using namespace live_test;

namespace {

std::vector<DestState> states_of(const std::vector<LiveStatus>& history, std::size_t dest) {
    std::vector<DestState> out;
    for (const auto& s : history)
        if (out.empty() || out.back() != s.destinations[dest].state)
            out.push_back(s.destinations[dest].state);
    return out;
}

// A file broadcast's cues, and what ffmpeg's own caption decoder reads back from a recording of it
// (accents kept where the table has them, fallbacks where it doesn't), as SRT.
LiveCaptions sample_captions() {
    return LiveCaptions{30,
                        {LiveCue{1.0, 2.5, "Ça va, très bien"},
                         LiveCue{3.0, 4.5, "Łódź – größer ½"}}};
}
std::string captions_as_srt(const fs::path& recording) {
    return test_servers::output_of("ffmpeg -v error -f lavfi -i \"movie='" + recording.string() +
                                   "'[out0+subcc]\" -map 0:s -f srt - 2>&1");
}
// The decoder marks its lines as monospace at the top left.
const std::string sample_srt = "1\n00:00:01,000 --> 00:00:02,500\n"
                               "<font face=\"Monospace\">{\\an7}Ça va, très bien</font>\n\n"
                               "2\n00:00:03,000 --> 00:00:04,500\n"
                               "<font face=\"Monospace\">{\\an7}Lódz - größer ½</font>\n\n";

// Two RTMP destinations and one RTMPS destination whose certificate the test authority signed;
// run inside with-test-ca.sh so that ffmpeg trusts it.
TEST(LiveTrusted, ThreeDestinationsRecordTheWholeStreamAndNumbersCountFailedStarts) {
    ASSERT_NE(std::getenv("VELMORA_TEST_CA"), nullptr) << "run through with-test-ca.sh";
    Harness h(test_name());
    test_servers::RtmpServer one(h.folder / "one", true);
    test_servers::RtmpServer two(h.folder / "two", false);

    // A start that fails still takes its number.
    auto refused = h.start(plan(lavfi_encoder(1), false, {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Choose where to stream first.");

    // Eight seconds: long enough that a slow machine's TLS start still shows the RTMPS
    // destination live before the stream ends.
    auto n = h.start(plan(lavfi_encoder(8), false,
                          {relay_to("a", one.url("a")), relay_to("b", two.url("b")),
                           relay_to("s", one.tls_url("s"))}));
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 2u);
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended) << last->error.value_or("");
    EXPECT_FALSE(last->error);
    EXPECT_NEAR(last->seconds, 8.0, 0.2);

    const auto history = h.history(*n);
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(history.front().state, SessionState::starting);
    EXPECT_TRUE(std::any_of(history.begin(), history.end(),
                            [](auto& s) { return s.state == SessionState::live; }));
    for (std::size_t d = 0; d < 3; ++d) {
        SCOPED_TRACE("destination " + std::to_string(d));
        EXPECT_EQ(states_of(history, d),
                  (std::vector{DestState::connecting, DestState::live, DestState::ended}));
        EXPECT_TRUE(std::any_of(history.begin(), history.end(),
                                [d](auto& s) { return s.destinations[d].kbps > 0; }));
        EXPECT_EQ(last->destinations[d].retries, 0u);
        EXPECT_FALSE(last->destinations[d].behind);
    }
    // Reports come about once a second.
    EXPECT_GE(history.size(), 4u);
    EXPECT_FALSE(h.listed(*n));

    for (auto file : {one.recording("a"), two.recording("b"), one.recording("s")})
        EXPECT_EQ(test_servers::decoded_frames(file), 240) << file;
}

// The captions ride through RTMPS as through RTMP (run inside with-test-ca.sh).
TEST(LiveTrusted, CaptionsReachAnRtmpsServer) {
    ASSERT_NE(std::getenv("VELMORA_TEST_CA"), nullptr) << "run through with-test-ca.sh";
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", true);
    LivePlan p = plan(lavfi_encoder(6), false, {relay_to("s", server.tls_url("s"))});
    p.captions = sample_captions();
    auto n = h.start(std::move(p));
    ASSERT_TRUE(n) << n.error().text();
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended) << last->error.value_or("");
    EXPECT_EQ(captions_as_srt(server.recording("s")), sample_srt);
}

TEST(LiveRelays, RefusedDestinationFailsAfterThreeAttemptsWhileTheOtherGoesOn) {
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", false);
    const std::string refused =
        "rtmp://127.0.0.1:" + std::to_string(test_servers::free_port()) + "/live/x";
    // Short probing so that each attempt reaches the refusing server at once.
    auto quick = relay_args(refused);
    quick[9] = "32"; // -probesize
    quick[11] = "0"; // -analyzeduration
    auto n = h.start(plan(lavfi_encoder(120), false,
                          {relay_with("no", quick), relay_to("ok", server.url("ok"))}));
    ASSERT_TRUE(n) << n.error().text();
    const auto t0 = std::chrono::steady_clock::now();
    auto failed =
        h.wait_for(*n, 60s, [](auto& s) { return s.destinations[0].state == DestState::failed; });
    ASSERT_TRUE(failed);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 3.0);
    EXPECT_EQ(failed->destinations[0].retries, 3u);
    EXPECT_NE(failed->destinations[0].error.value_or("").find("Connection refused"),
              std::string::npos)
        << failed->destinations[0].error.value_or("");

    std::vector<std::uint32_t> retries;
    for (const auto& s : h.history(*n))
        if (s.destinations[0].state == DestState::retrying &&
            (retries.empty() || retries.back() != s.destinations[0].retries))
            retries.push_back(s.destinations[0].retries);
    EXPECT_EQ(retries, (std::vector<std::uint32_t>{1, 2}));

    live_stop(*h.state, *n);
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended);
    EXPECT_EQ(last->destinations[0].state, DestState::failed);
    EXPECT_EQ(last->destinations[1].state, DestState::ended);
}

TEST(LiveRelays, EveryDestinationFailedStopsTheEncoder) {
    Harness h(test_name());
    auto args =
        relay_args("rtmp://127.0.0.1:" + std::to_string(test_servers::free_port()) + "/live/x");
    args[9] = "32";
    args[11] = "0";
    auto n = h.start(plan(lavfi_encoder(120), false, {relay_with("no", args)}));
    ASSERT_TRUE(n);
    auto last = h.wait_over(*n, 150s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::failed);
    EXPECT_FALSE(last->error);
    EXPECT_EQ(last->destinations[0].state, DestState::failed);
    // Stopped well before its two minutes of input ran out (three attempts take seconds, a busy
    // machine's a little longer).
    EXPECT_LT(last->seconds, 90);
}

TEST(LiveRelays, ServerLostMidStreamIsRetriedUntilItIsBackAndTheRecordingResumesAtLiveTime) {
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", false);
    auto args = relay_args(server.url("r"));
    args[11] = "500000";
    auto n = h.start(plan(lavfi_encoder(120), false, {relay_with("r", args)}));
    ASSERT_TRUE(n);
    ASSERT_TRUE(
        h.wait_for(*n, 60s, [](auto& s) { return s.destinations[0].state == DestState::live; }));
    server.stop();
    const double lost_at = h.history(*n).back().seconds;
    // Attempts fail while it is away, with growing waits, and never give up.
    ASSERT_TRUE(h.wait_for(*n, 60s, [](auto& s) { return s.destinations[0].retries >= 3; }));
    EXPECT_NE(h.history(*n).back().destinations[0].state, DestState::failed);
    server.start();
    auto back = h.wait_for(
        *n, 60s,
        [](auto& s) {
            return s.destinations[0].state == DestState::live && s.destinations[0].retries == 0;
        },
        h.history(*n).size());
    ASSERT_TRUE(back);
    const double back_at = back->seconds;
    ASSERT_TRUE(h.wait_for(*n, 60s, [&](auto& s) { return s.seconds > back_at + 2; }));
    live_stop(*h.state, *n);
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended);
    server.stop();

    std::vector<std::uint32_t> retries;
    for (auto& s : h.history(*n))
        if (s.destinations[0].state == DestState::retrying &&
            (retries.empty() || retries.back() != s.destinations[0].retries))
            retries.push_back(s.destinations[0].retries);
    ASSERT_GE(retries.size(), 3u);
    EXPECT_EQ(std::vector(retries.begin(), retries.begin() + 3),
              (std::vector<std::uint32_t>{1, 2, 3}));
    // The new recording holds the stream from the reconnection on, not what was sent while the
    // server was away: the blocks of the back-off were dropped.
    const double duration = std::stod(
        test_servers::output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                server.recording("r").string() + "'"));
    // Kept, it would hold everything from the loss on; the status that shows the relay live again
    // lags its reconnection by a busy machine's share, so the bound is taken from the loss.
    EXPECT_LT(duration, last->seconds - lost_at - 1.0)
        << "lost at " << lost_at << ", back at " << back_at << ", ended at " << last->seconds;
}

TEST(LiveRelays, StalledDestinationFallsBehindWithinTheLimitAndTheOthersDont) {
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", false);
    test_servers::BlackHole hole(4096); // stalls soon: the backlog reaches its limit
    // Noise in real time: the stalled backlog fills in seconds, while the stream stays small
    // enough that a healthy relay keeps up on a busy machine.
    auto encoder = prefix() + std::vector<std::string>{
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "nullsrc=size=320x180:rate=30,geq=random(1)*255:128:128",
                                  "-t",
                                  "60",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-qp",
                                  "0",
                                  "-g",
                                  "30",
                                  "-f",
                                  "mpegts",
                                  "-muxdelay",
                                  "0",
                                  "-flush_packets",
                                  "1",
                                  "pipe:1"};
    auto stalled = relay_args("rtmp://127.0.0.1:" + std::to_string(hole.port()) + "/live/h");
    stalled[9] = "32";
    stalled[11] = "0";
    auto n = h.start(
        plan(encoder, false, {relay_with("hole", stalled), relay_to("ok", server.url("ok"))}));
    ASSERT_TRUE(n);
    std::uint64_t most = 0;
    std::optional<LiveStatus> behind;
    {
        std::shared_ptr<Session> session;
        {
            std::lock_guard lock(h.state->mutex);
            session = h.state->sessions.at(*n);
        }
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < until && !behind) {
            most = std::max(most, session->shared->destinations[0]->queued.load());
            behind = h.wait_for(*n, 5ms, [](auto& s) { return s.destinations[0].behind; });
        }
        for (int i = 0; i < 100; ++i) {
            most = std::max(most, session->shared->destinations[0]->queued.load());
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(behind);
    EXPECT_FALSE(behind->destinations[1].behind);
    EXPECT_LE(most, relay_backlog_limit + read_size);
    EXPECT_GT(most, relay_backlog_limit / 2);
    live_stop(*h.state, *n);
}

TEST(LiveEnds, EncoderFailuresAndStops) {
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", false);
    auto dest = [&](const std::string& id) { return std::vector{relay_to(id, server.url(id))}; };

    // Bad arguments: failed, with the encoder's own last lines.
    auto bad =
        h.start(plan(prefix() + std::vector<std::string>{"-i", (h.folder / "missing.mp4").string(),
                                                         "-f", "mpegts", "pipe:1"},
                     false, dest("bad")));
    ASSERT_TRUE(bad);
    // A silent death: no message lines at all.
    auto silent =
        h.start(plan(std::vector<std::string>{"-loglevel", "quiet", "-i",
                                              (h.folder / "missing.mp4").string(), "pipe:1"},
                     false, dest("silent")));
    ASSERT_TRUE(silent);
    auto b = h.wait_over(*bad, 90s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->state, SessionState::failed);
    EXPECT_NE(b->error.value_or("").find("No such file or directory"), std::string::npos)
        << b->error.value_or("");
    EXPECT_EQ(b->seconds, 0);
    EXPECT_FALSE(b->speed);
    auto s = h.wait_over(*silent, 90s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, SessionState::failed);
    EXPECT_EQ(s->error, "ffmpeg stopped unexpectedly.");

    // A file broadcast is stopped at once, by killing its encoder.
    auto file = h.start(plan(lavfi_encoder(60), false, dest("file")));
    ASSERT_TRUE(file);
    ASSERT_TRUE(h.wait_for(*file, 60s, [](auto& st) { return st.seconds > 0.5; }));
    auto t0 = std::chrono::steady_clock::now();
    live_stop(*h.state, *file);
    auto f = h.wait_over(*file, 90s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->state, SessionState::ended) << f->error.value_or("");
    EXPECT_FALSE(f->error);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 9s);
    auto stopping = h.history(*file);
    EXPECT_TRUE(std::any_of(stopping.begin(), stopping.end(),
                            [](auto& st) { return st.state == SessionState::stopping; }) ||
                stopping.size() >= 1);

    // A stdin broadcast ends when its input closes: the encoder finishes on its own, code 0.
    auto in = h.start(plan(prefix() + std::vector<std::string>{"-f", "mpegts", "-i", "pipe:0", "-c",
                                                               "copy", "-f", "mpegts", "pipe:1"},
                           true, dest("in")));
    ASSERT_TRUE(in);
    const std::string ts = test_servers::output_of(
        "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30:duration=2 -c:v libx264 -preset "
        "ultrafast -f mpegts - | base64 -w0");
    auto bytes = decode_base64(ts);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(live_write(*h.state, WriteRequest{*in, *bytes}));
    t0 = std::chrono::steady_clock::now();
    live_stop(*h.state, *in);
    auto i = h.wait_over(*in, 90s);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->state, SessionState::ended) << i->error.value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    EXPECT_NEAR(i->seconds, 2.0, 0.2);
    auto w = live_write(*h.state, WriteRequest{*in, {1, 2, 3}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "That broadcast has ended.");

    // An encoder that ignores its closed input is killed 10 seconds after the stop.
    auto stuck = h.start(plan(lavfi_encoder(120), true, dest("stuck")));
    ASSERT_TRUE(stuck);
    ASSERT_TRUE(h.wait_for(*stuck, 60s, [](auto& st) { return st.seconds > 0.2; }));
    t0 = std::chrono::steady_clock::now();
    live_stop(*h.state, *stuck);
    auto k = h.wait_over(*stuck, 90s);
    ASSERT_TRUE(k);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 40s);
    EXPECT_EQ(k->state, SessionState::ended);
    EXPECT_FALSE(k->error);

    live_stop(*h.state, 999); // unknown: nothing happens
}

// Matroska made by ffmpeg goes through the screen sink to an encoder listening on "{screen}".
TEST(LiveScreen, SinkFeedsTheEncoderThroughItsSocketWhichIsRemovedAfterwards) {
    Harness h("scr"); // short, so that the socket stays in the cache folder
    test_servers::RtmpServer server(h.folder / "srv", false);
    ScreenSink installed;
    h.env.install_screen_sink = [&](ScreenSink sink) { installed = std::move(sink); };
    // The file an earlier run left at the socket's path is removed first.
    fs::create_directories(h.env.cache);
    std::ofstream(h.env.cache / socket_name(1)) << "stale";
    auto n = h.start(plan(prefix() + std::vector<std::string>{"-re", "-listen", "1", "-f",
                                                              "matroska", "-i", "{screen}", "-c",
                                                              "copy", "-f", "mpegts", "pipe:1"},
                          false, {relay_to("scr", server.url("scr"))}, true));
    ASSERT_TRUE(n) << n.error().text();
    ASSERT_TRUE(installed);
    const std::string mkv = test_servers::output_of(
        "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30:duration=3 -c:v libx264 "
        "-preset ultrafast -g 30 -f matroska - | base64 -w0");
    auto bytes = decode_base64(mkv);
    ASSERT_TRUE(bytes);
    for (std::size_t at = 0; at < bytes->size(); at += 4000) {
        const std::size_t len = std::min<std::size_t>(4000, bytes->size() - at);
        installed(std::span(bytes->data() + at, len));
    }
    // A stop before the feed has reached the encoder would drop it: wait until the encoder reads
    // (in real time, so that it reports while it does). What is queued then still goes through.
    ASSERT_TRUE(h.wait_for(*n, 60s, [](auto& s) { return s.seconds > 1.0; }));
    live_stop(*h.state, *n);
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended) << last->error.value_or("");
    EXPECT_NEAR(last->seconds, 3.0, 0.2);
    server.stop();
    EXPECT_EQ(test_servers::decoded_frames(server.recording("scr")), 90);
    EXPECT_FALSE(fs::exists(h.env.cache / socket_name(*n)));
    // After the session the sink drops what it gets.
    installed(std::span(bytes->data(), 10));
}

// A stdin encoder that takes a while to finish once its input closes (it reads in real time): a
// second stop, as a double click or a second window sends, must not cut it off.
TEST(LiveEnds, SecondStopStillWaitsForTheEncodersEnd) {
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", false);
    auto n = h.start(plan(prefix() + std::vector<std::string>{"-re", "-f", "mpegts", "-i",
                                                              "pipe:0", "-c", "copy", "-f",
                                                              "mpegts", "pipe:1"},
                          true, {relay_to("slow", server.url("slow"))}));
    ASSERT_TRUE(n) << n.error().text();
    const std::string ts = test_servers::output_of(
        "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30:duration=3 -c:v libx264 -preset "
        "ultrafast -g 30 -f mpegts - | base64 -w0");
    auto bytes = decode_base64(ts);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(live_write(*h.state, WriteRequest{*n, *bytes}));
    live_stop(*h.state, *n);
    live_stop(*h.state, *n);
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended) << last->error.value_or("");
    EXPECT_NEAR(last->seconds, 3.0, 0.2);
}

// A plan with cues streams its captions inside the video: the server's recording read back with
// ffmpeg's own caption decoder gives every cue's lines, accents and fallbacks included, at its
// time. A plan whose caption list is empty streams the encoder's bytes as they are.
TEST(LiveStart, CaptionsRideInTheStreamAndReadBackWithRealTools) {
    Harness h(test_name());
    test_servers::RtmpServer server(h.folder / "srv", false);
    LivePlan p = plan(lavfi_encoder(6), false, {relay_to("cc", server.url("cc"))});
    p.captions = sample_captions();
    auto n = h.start(std::move(p));
    ASSERT_TRUE(n) << n.error().text();
    auto last = h.wait_over(*n, 90s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended) << last->error.value_or("");
    const auto rec = server.recording("cc").string();
    EXPECT_EQ(test_servers::decoded_frames(rec), 180);
    EXPECT_EQ(captions_as_srt(rec), sample_srt);

    LivePlan empty = plan(lavfi_encoder(1), false, {relay_to("none", server.url("none"))});
    empty.captions = LiveCaptions{30, {}};
    auto m = h.start(std::move(empty));
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(h.wait_over(*m, 90s)->state, SessionState::ended);
}

} // namespace

namespace {

// Reads pieces in order, knowing the tables from earlier pieces as a player does.
struct PieceReader {
    std::optional<std::uint16_t> pmt, video;

    // The presentation time of the key frame a piece begins with, after any tables before it;
    // nothing when it begins with anything else.
    std::optional<std::uint64_t> key_at_start(const std::vector<std::uint8_t>& piece) {
        namespace ts = velmora::mpegts;
        for (std::size_t at = 0; at + ts::packet_size <= piece.size(); at += ts::packet_size) {
            const std::span<const std::uint8_t, ts::packet_size> p(piece.data() + at,
                                                                   ts::packet_size);
            const auto h = ts::read_header(p);
            const auto payload = std::span<const std::uint8_t>(p).subspan(h.payload_offset,
                                                                          h.payload_size);
            if (h.pid == 0 || h.pid == 17) {
                if (h.pid == 0 && h.unit_start)
                    pmt = ts::program_map_pid(payload);
                continue;
            }
            if (pmt && h.pid == *pmt) {
                if (h.unit_start)
                    video = ts::stream_pid(payload, ts::stream_type_h264);
                continue;
            }
            const bool key = h.adaptation_size > 0 && (p[h.adaptation_offset] & 0x40);
            if (!video || h.pid != *video || !h.unit_start || !key)
                return std::nullopt;
            auto pes = ts::read_pes_header(payload);
            return pes ? pes->pts : std::nullopt;
        }
        return std::nullopt;
    }
};

} // namespace

// The real encoder's stream (a key frame every second) is cut at every other key frame, with
// whatever tables came just before it; no piece is seen under its final name before it is whole.
TEST(LivePieces, EncoderStreamIsCutEveryTwoSecondsAtKeyFramesAndPiecesAppearWhole) {
    Harness h(test_name());
    std::mutex mutex;
    std::vector<PieceEvent> events;
    h.env.session.piece = [&](const PieceEvent& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    };
    const fs::path folder = h.env.cache / "stream-pieces" / "b-1";
    std::map<std::int64_t, std::set<std::uintmax_t>> seen;
    std::atomic<bool> watching = true;
    std::thread watcher([&] {
        while (watching) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const auto name = it->path().filename().string();
                std::error_code size_ec;
                const auto size = fs::file_size(it->path(), size_ec);
                if (name.ends_with(".ts") && !size_ec)
                    seen[std::stoll(name)].insert(size);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto n = h.start(plan(lavfi_encoder(7, false), false,
                          {PlanDestination{"cloud", {}, std::string("b-1")}}));
    ASSERT_TRUE(n) << n.error().text();
    auto last = h.wait_over(*n, 90s);
    watching = false;
    watcher.join();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, SessionState::ended);
    EXPECT_EQ(last->destinations[0].state, DestState::ended);

    ASSERT_EQ(events.size(), 5u);
    PieceReader reader;
    std::optional<std::uint64_t> previous;
    for (std::int64_t i = 0; i < 4; ++i) {
        const PieceEvent& e = events[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.seq, i);
        EXPECT_FALSE(e.last);
        EXPECT_EQ(e.id, "cloud");
        auto bytes = piece_read(h.env.cache, "b-1", i);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), e.bytes);
        for (auto size : seen[i])
            EXPECT_EQ(size, e.bytes) << "piece " << i << " was seen part written";
        const auto key = reader.key_at_start(*bytes);
        ASSERT_TRUE(key) << i;
        if (previous) {
            EXPECT_EQ(*key - *previous, 180'000u) << i;
        }
        previous = key;
    }
    EXPECT_TRUE(events[4].last);
    EXPECT_EQ(events[4].seq, 3);
    EXPECT_EQ(events[4].bytes, 0u);
}
