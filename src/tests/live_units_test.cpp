// The live session's parts that need no child process: records, progress lines, exit statuses,
// the distributor's backlog bound, the screen socket's place and the names of stream pieces.
#include "live/block_queue.hpp"
#include "live/pieces.hpp"
#include "live/ffmpeg_process.hpp"
#include "live/progress_lines.hpp"
#include "live/records.hpp"
#include "live/screen_socket.hpp"
#include "live/session.hpp"
#include "live/session_threads.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmora::live;
using fw::json;
namespace fs = std::filesystem;

TEST(LiveRecords, PlanDefaultsAndReaderMessages) {
    auto plan = read_plan(json::parse(R"({"encoderArgs":["-i","x"],"fromStdin":true,
        "destinations":[{"id":"a"},{"id":"p","args":["-x"],"pieces":"show"}],"extra":1})"));
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_FALSE(plan->screen);
    EXPECT_FALSE(plan->captions);
    EXPECT_TRUE(plan->destinations[0].args.empty());
    EXPECT_FALSE(plan->destinations[0].pieces);
    EXPECT_EQ(plan->destinations[1].pieces, "show");

    const std::pair<const char*, const char*> failures[] = {
        {R"([])", "invalid type: sequence, expected struct LivePlan"},
        {R"({"fromStdin":true,"destinations":[]})", "missing field `encoderArgs`"},
        {R"({"encoderArgs":[],"fromStdin":"yes","destinations":[]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"encoderArgs":[1],"fromStdin":true,"destinations":[]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"encoderArgs":[],"fromStdin":true,"destinations":[7]})",
         "invalid type: integer `7`, expected struct PlanDestination"},
        {R"({"encoderArgs":[],"fromStdin":true,"destinations":[{"args":[]}]})",
         "missing field `id`"},
        {R"({"encoderArgs":[],"fromStdin":true,"destinations":[],"captions":{"fps":-1,"cues":[]}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"encoderArgs":[],"fromStdin":true,"destinations":[],"captions":{"fps":30,"cues":[{"start":1,"end":2}]}})",
         "missing field `text`"},
        {R"({"encoderArgs":[],"fromStdin":true,"destinations":[],"captions":"x"})",
         "invalid type: string \"x\", expected struct LiveCaptions"},
    };
    for (auto [input, message] : failures) {
        auto r = read_plan(json::parse(input));
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error().text(), message) << input;
    }
}

TEST(LiveRecords, StatusAndPieceKeysInOrderWithStatesAsWords) {
    LiveStatus s;
    s.session = 3;
    s.state = SessionState::stopping;
    s.destinations.resize(2);
    s.destinations[0].id = "yt";
    s.destinations[1] = DestinationStatus{"tw", DestState::retrying, 2, "x", 9, true};
    EXPECT_EQ(
        to_json(s).dump(),
        R"({"session":3,"state":"stopping","error":null,"seconds":0.0,"speed":null,"destinations":[)"
        R"({"id":"yt","state":"connecting","retries":0,"error":null,"kbps":0,"behind":false},)"
        R"({"id":"tw","state":"retrying","retries":2,"error":"x","kbps":9,"behind":true}]})");
    EXPECT_EQ(
        to_json(PieceEvent{.session = 1, .id = "p", .seq = -1, .bytes = 0, .last = true}).dump(),
        R"({"session":1,"id":"p","seq":-1,"bytes":0,"last":true})");
    std::vector<std::string> words;
    for (auto st : {SessionState::starting, SessionState::live, SessionState::stopping,
                    SessionState::ended, SessionState::failed})
        words.push_back(state_word(st));
    for (auto st : {DestState::connecting, DestState::live, DestState::retrying, DestState::failed,
                    DestState::ended})
        words.push_back(state_word(st));
    EXPECT_EQ(words,
              (std::vector<std::string>{"starting", "live", "stopping", "ended", "failed",
                                        "connecting", "live", "retrying", "failed", "ended"}));
}

TEST(LiveProgress, LinesAreSortedIntoMessagesAndProgress) {
    using K = StderrLine::Kind;
    const std::tuple<const char*, K, const char*, const char*> cases[] = {
        {"  out_time_us=1500000 \r", K::progress, "out_time_us", "1500000"},
        {"speed= 1.02x", K::progress, "speed", "1.02x"},
        {"[tls @ 0x1] Peer certificate failed verification", K::message,
         "[tls @ 0x1] Peer certificate failed verification", ""},
        {"Stream mapping: a=b", K::message, "Stream mapping: a=b", ""},
        {"=orphan", K::skip, "", ""},
        {"   ", K::skip, "", ""},
        {"Last message repeated 3 times", K::skip, "", ""},
    };
    for (auto [line, kind, text, value] : cases) {
        auto l = classify(line);
        EXPECT_EQ(l.kind, kind) << line;
        EXPECT_EQ(l.text, text) << line;
        EXPECT_EQ(l.value, value) << line;
    }
    EXPECT_EQ(speed_value("1.5xx"), 1.5);
    EXPECT_EQ(speed_value("N/A"), std::nullopt);
    EXPECT_EQ(out_time_seconds("2500000"), 2.5);
    EXPECT_EQ(out_time_seconds("N/A"), std::nullopt);
    for (auto [v, yes] : {std::pair{"+12", true},
                          {"1", true},
                          {"0", false},
                          {"N/A", false},
                          {"-5", false},
                          {"", false},
                          {"12x", false}})
        EXPECT_EQ(wrote_bytes(v), yes) << v;

    LastLines last;
    EXPECT_EQ(last.joined(), std::nullopt);
    for (int i = 1; i <= 8; ++i)
        last.add("line " + std::to_string(i));
    EXPECT_EQ(last.joined(), "line 3\nline 4\nline 5\nline 6\nline 7\nline 8");
}

TEST(LiveProgress, LinesOfAnyLengthAcrossReads) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string long_line(20000, 'a');
    std::thread writer([&] {
        const std::string all = "one\n" + long_line + "\ntwo\r\nlast without end";
        write_all(fds[1], reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    read_lines(fds[0], [&](std::string_view l) { lines.emplace_back(l); });
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", long_line, "two\r", "last without end"}));
}

TEST(LiveProcess, ExitResultFromTheRawStatus) {
    const std::tuple<int, bool, int> cases[] = {
        {0, true, 0}, {1 << 8, true, 1}, {255 << 8, true, 255}, {9, false, 0}, {0x8b, false, 0}};
    for (auto [raw, normal, code] : cases)
        EXPECT_EQ(exit_result(raw), (ExitResult{normal, code})) << raw;
}

TEST(LiveProcess, StartFailureSaysWhy) {
    auto r = start_ffmpeg("/nonexistent/velmora-ffmpeg", Role::encoder, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Couldn't start ffmpeg: No such file or directory (/nonexistent/velmora-ffmpeg)");
}

namespace {
std::shared_ptr<Shared> two_destinations() {
    auto s = std::make_shared<Shared>();
    s->destinations.push_back(std::make_unique<Destination>(PlanDestination{"relay", {}, {}}));
    s->destinations.push_back(std::make_unique<Destination>(PlanDestination{"pieces", {}, "show"}));
    s->status.destinations.resize(2);
    return s;
}
} // namespace

TEST(LiveFanOut, RelayBacklogBoundary) {
    // queued bytes before the block, whether the relay gets it
    const std::pair<std::uint64_t, bool> cases[] = {{0, true},
                                                    {relay_backlog_limit - 1, true},
                                                    {relay_backlog_limit, true},
                                                    {relay_backlog_limit + 1, false}};
    for (auto [queued, gets] : cases) {
        auto s = two_destinations();
        s->destinations[0]->queued = queued;
        s->destinations[1]->queued = relay_backlog_limit * 2;
        distribute(*s, std::make_shared<const std::vector<std::uint8_t>>(read_size, 7));
        EXPECT_EQ(s->destinations[0]->queued.load(), queued + (gets ? read_size : 0)) << queued;
        EXPECT_EQ(s->status.destinations[0].behind, !gets) << queued;
        // Pieces are never skipped.
        EXPECT_EQ(s->destinations[1]->queued.load(), relay_backlog_limit * 2 + read_size);
        EXPECT_FALSE(s->status.destinations[1].behind);
    }
}

TEST(LiveFanOut, EveryDestinationGetsTheEncoderBytesInOrderThenTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto shared = two_destinations();
    std::vector<std::uint8_t> sent(1'000'000);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 10'000)
            write_all(fds[1], sent.data() + at, std::min<std::size_t>(10'000, sent.size() - at));
        ::close(fds[1]);
    });
    fan_out(fw::UniqueFd(fds[0]), shared, nullptr);
    writer.join();
    for (auto& d : shared->destinations) {
        std::vector<std::uint8_t> got;
        Block b;
        while (d->queue->receive(b, std::chrono::milliseconds(0)) == BlockQueue::Got::block) {
            EXPECT_LE(b->size(), read_size);
            got.insert(got.end(), b->begin(), b->end());
        }
        EXPECT_EQ(d->queue->receive(b, std::chrono::milliseconds(0)), BlockQueue::Got::closed);
        EXPECT_EQ(got, sent);
        EXPECT_EQ(d->queued.load(), sent.size());
    }
}

TEST(LiveScreenSocket, PathStaysInTheCacheBelowOneHundredBytes) {
    const fs::path base =
        fs::temp_directory_path() / ("velmora-sock-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const std::string name = socket_name(7);
    EXPECT_EQ(name, "velmora-live-" + std::to_string(::getpid()) + "-7.sock");
    auto cache_for = [&](std::size_t total) {
        // base/xxx…/name, with the folder padded to give the whole path `total` bytes
        const std::size_t fixed = base.native().size() + 1 + 1 + name.size();
        return base / std::string(total - fixed, 'c');
    };
    const fs::path runtime = base / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

    const fs::path cache99 = cache_for(99);
    auto p99 = screen_socket_path(cache99, runtime, 7);
    ASSERT_TRUE(p99);
    EXPECT_EQ(*p99, cache99 / name);
    EXPECT_EQ(p99->native().size(), 99u);
    EXPECT_TRUE(fs::is_directory(cache99)); // made with its parents

    auto p100 = screen_socket_path(cache_for(100), runtime, 7);
    ASSERT_TRUE(p100);
    EXPECT_EQ(*p100, runtime / name);

    // A runtime folder others may enter isn't used: a private folder of its own is made instead.
    fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
    auto own = screen_socket_path(cache_for(100), runtime, 7);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->filename(), name);
    EXPECT_NE(own->parent_path(), runtime);
    struct stat st {};
    ASSERT_EQ(::stat(own->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    remove_screen_socket(*own);
    EXPECT_FALSE(fs::exists(own->parent_path()));
    fs::remove_all(base);
}

// Only names spelled the way pieces are written are listed, so every listed piece can be read by
// its number and none is asked for again and again.
TEST(LivePieces, OnlyNamesThatReadBackAreListed) {
    const fs::path cache =
        fs::temp_directory_path() / ("velmora-pieces-" + std::to_string(::getpid()));
    fs::remove_all(cache);
    const fs::path dir = cache / "stream-pieces" / "show";
    fs::create_directories(dir);
    struct Case {
        const char* file;
        std::optional<std::int64_t> listed;
    };
    const Case cases[] = {
        {"7.ts", 7},         {"007.ts", {}},  {"7.TS", {}},      {"-1.ts", -1}, {"-0.ts", {}},
        {"+8.ts", {}},       {".ts", {}},     {"9.ts.part", {}}, {"1e3.ts", {}},
        {"12 .ts", {}},      {"0.ts", 0},
    };
    std::vector<std::int64_t> expected;
    for (const auto& c : cases) {
        std::ofstream(dir / c.file) << c.file;
        if (c.listed)
            expected.push_back(*c.listed);
    }
    std::sort(expected.begin(), expected.end());
    const auto left = pieces_left(cache);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, "show");
    EXPECT_EQ(left[0].second, expected);
    for (const auto seq : left[0].second) {
        auto bytes = piece_read(cache, "show", seq);
        ASSERT_TRUE(bytes) << seq << ": " << bytes.error().text();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::to_string(seq) + ".ts");
    }
    fs::remove_all(cache);
}
