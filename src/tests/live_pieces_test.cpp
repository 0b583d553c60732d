// Stream pieces: where crafted streams are cut, and the worker's files, events and failures.
#include "caption_ts.hpp"
#include "live/piece_cutter.hpp"
#include "live/session_threads.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmora::live;
using namespace caption_test;
using namespace std::chrono_literals;
using Clock = PieceCutter::Clock;

constexpr std::uint16_t sdt_pid = 17;
constexpr std::uint8_t stream_type_h264 = 0x1B;

// A service description packet: only its PID matters to the cutter.
Bytes sdt() {
    Bytes p(188, 0xFF);
    const std::uint8_t head[] = {0x47, 0x40, sdt_pid, 0x10, 0x00, 0x42, 0xF0, 0x09};
    std::copy(std::begin(head), std::end(head), p.begin());
    return p;
}

Bytes audio_packet() {
    std::uint8_t cc = 0;
    return packetize(audio_pid, Bytes(100, 0x33), cc, false);
}

// A stream assembled from labelled runs of packets, remembering where each labelled run begins.
struct Stream {
    Bytes bytes;
    std::map<std::size_t, std::string> labels;
    std::uint8_t cc = 0;

    Stream& tables(bool h264 = true) {
        add(pat());
        add(pmt(h264 ? stream_type_h264 : 0x0F));
        return *this;
    }
    Stream& key(std::uint64_t pts, const std::string& label = {}) {
        return mark(label).add(packetize(video_pid, video_pes(pts, 400), cc, true));
    }
    Stream& frame(std::uint64_t pts) {
        return add(packetize(video_pid, video_pes(pts, 400), cc, false));
    }
    Stream& mark(const std::string& label) {
        if (!label.empty())
            labels[bytes.size()] = label;
        return *this;
    }
    Stream& add(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Feeds the stream in blocks of `block` bytes, all at one time, and names where each piece began
// (by label, or by offset when no label is there); the held rest is not a piece.
std::vector<std::string> piece_starts(const Stream& s, std::size_t block = 65'536) {
    const auto t = Clock::now();
    PieceCutter cutter(t);
    std::vector<std::string> starts;
    std::size_t offset = 0;
    auto name = [&](std::size_t at) {
        auto it = s.labels.find(at);
        return it == s.labels.end() ? "@" + std::to_string(at) : it->second;
    };
    starts.push_back(name(0));
    for (std::size_t at = 0; at < s.bytes.size(); at += block) {
        const std::size_t n = std::min(block, s.bytes.size() - at);
        cutter.append(std::span(s.bytes).subspan(at, n), t);
        while (const std::size_t size = cutter.next(t)) {
            cutter.cut(size, t);
            offset += size;
            starts.push_back(name(offset));
        }
    }
    return starts;
}

constexpr std::uint64_t second = 90'000;
constexpr std::uint64_t wrap = std::uint64_t{1} << 33;

TEST(LivePieceCuts, KeyFramesCutAtEachTwoSecondMarkOfTheStreamClock) {
    struct Case {
        const char* what;
        Stream stream;
        std::vector<std::string> starts;
    };
    const std::uint64_t x = 123'456;
    std::vector<Case> cases;
    {
        // 2 s less the allowance is the first key frame that cuts; the next mark counts from the
        // first key frame, not from the cut.
        Stream s;
        s.tables().key(x, "first").frame(x + 3'000).key(x + 170'999, "early");
        s.key(x + 171'000, "cut").key(x + 350'999, "early2").key(x + 351'000, "cut2");
        cases.push_back({"allowance", s, {"@0", "cut", "cut2"}});
    }
    {
        // Presentation times that wrap past 2^33 keep cutting every two seconds.
        Stream s;
        s.tables();
        const std::uint64_t start = wrap - 3 * second;
        for (int i = 0; i < 6; ++i)
            s.key((start + i * second) % wrap, "k" + std::to_string(i));
        cases.push_back({"wrap", s, {"@0", "k2", "k4"}});
    }
    {
        // A gap of seven seconds moves the mark past it: one cut, then the next at the 8-s mark.
        Stream s;
        s.tables().key(x, "k0").key(x + 7 * second, "k7").key(x + 7 * second + 60'000, "k7b");
        s.key(x + 8 * second, "k8").key(x + 9 * second, "k9");
        cases.push_back({"gap", s, {"@0", "k7", "k8"}});
    }
    {
        // The tables the encoder writes before a key frame open its piece; a packet between them
        // and the key frame ends their run.
        Stream s;
        s.tables().key(x).frame(x + second);
        s.mark("tables").add(pat()).add(pmt(stream_type_h264)).add(sdt()).key(x + 2 * second);
        s.add(pat()).add(audio_packet()).key(x + 4 * second, "key4");
        s.add(sdt()).frame(x + 5 * second).key(x + 6 * second, "key6");
        cases.push_back({"tables", s, {"@0", "tables", "key4", "key6"}});
    }
    {
        // Key frames before the program map names H.264 don't count: the first after it is PTS0.
        Stream s;
        s.add(pat()).key(0).key(4 * second).add(pmt(stream_type_h264));
        s.key(5 * second).key(7 * second - 9'000, "cut");
        cases.push_back({"tables first", s, {"@0", "cut"}});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(piece_starts(c.stream), c.starts) << c.what;
        // Blocks of any size cut the same stream at the same places.
        EXPECT_EQ(piece_starts(c.stream, 1'000), c.starts) << c.what;
    }
}

TEST(LivePieceCuts, WithoutKeyFramesTheBufferIsCutBySizeAndNeverGrows) {
    Stream s;
    s.tables().key(0);
    while (s.bytes.size() < 14'000'000)
        s.frame(s.bytes.size());
    const auto t = Clock::now();
    PieceCutter cutter(t);
    std::vector<std::size_t> cuts;
    std::size_t most_held = 0;
    for (std::size_t at = 0; at < s.bytes.size(); at += 65'536) {
        cutter.append(std::span(s.bytes).subspan(at, std::min<std::size_t>(65'536, s.bytes.size() - at)),
                      t);
        most_held = std::max(most_held, cutter.held().size());
        while (const std::size_t size = cutter.next(t)) {
            EXPECT_GT(cutter.held().size(), 6'291'455u);
            cuts.push_back(size);
            cutter.cut(size, t);
        }
    }
    EXPECT_EQ(cuts, (std::vector<std::size_t>{6'291'420, 6'291'420}));
    EXPECT_EQ(cutter.held().size(), s.bytes.size() - 2 * 6'291'420);
    EXPECT_LE(most_held, 6'291'455u + 65'536);
    EXPECT_EQ(cutter.held_capacity(), 6'356'992u);
}

TEST(LivePieceCuts, StreamWithoutH264IsCutEveryTwoSecondsOfWallTimeAtPacketEnds) {
    Stream s;
    s.tables(false);
    while (s.bytes.size() < 200'000)
        s.add(audio_packet());
    const auto t0 = Clock::now();
    PieceCutter cutter(t0);
    // Blocks of 1,000 bytes every 100 ms: each cut comes 2 s after its piece began, which is
    // at the previous cut, or at the next block when the cut left nothing held.
    std::size_t cuts = 0;
    auto began = t0;
    for (std::size_t at = 0, i = 0; at < s.bytes.size(); at += 1'000, ++i) {
        const auto now = t0 + i * 100ms;
        if (cutter.held().empty())
            began = now;
        cutter.append(std::span(s.bytes).subspan(at, std::min<std::size_t>(1'000, s.bytes.size() - at)),
                      now);
        while (const std::size_t size = cutter.next(now)) {
            EXPECT_EQ(size % 188, 0u);
            EXPECT_EQ(cutter.held().size() - size, cutter.held().size() % 188);
            EXPECT_EQ(now - began, 2s) << cuts;
            ++cuts;
            cutter.cut(size, now);
            began = now;
        }
    }
    EXPECT_GE(cuts, 9u);
    // Nothing is due before two whole seconds, even with plenty held.
    PieceCutter quiet(t0);
    quiet.append(s.bytes, t0);
    EXPECT_EQ(quiet.next(t0 + 1999ms), 0u);
    EXPECT_EQ(quiet.next(t0 + 2s), s.bytes.size() - s.bytes.size() % 188);
}

// A pieces destination served by its worker thread, fed and ended by the test.
struct Worker {
    explicit Worker(fs::path folder) {
        shared->destinations.push_back(
            std::make_unique<Destination>(PlanDestination{"cloud", {}, "show"}));
        shared->destinations[0]->pieces_folder = std::move(folder);
        shared->status.session = 7;
        shared->status.destinations.resize(1);
        shared->status.destinations[0].id = "cloud";
        thread = std::thread(run_pieces, shared, 0, [this](const PieceEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }
    ~Worker() {
        if (thread.joinable()) {
            queue().close();
            thread.join();
        }
    }
    BlockQueue& queue() { return *shared->destinations[0]->queue; }
    void send(const Bytes& bytes) {
        shared->destinations[0]->queued += bytes.size();
        queue().send(std::make_shared<const Bytes>(bytes));
    }
    DestinationStatus end() {
        queue().close();
        thread.join();
        return shared->status.destinations[0];
    }
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::mutex mutex;
    std::vector<PieceEvent> events;
    std::thread thread;
};

fs::path scratch(const std::string& name) {
    auto dir = fs::temp_directory_path() /
               ("velmora-pieces-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(LivePiecesWorker, PiecesAreWrittenWholeAndAnnouncedThenTheEnd) {
    const fs::path root = scratch("whole");
    Stream s;
    s.tables();
    for (int i = 0; i < 5; ++i)
        s.add(pat()).add(pmt(stream_type_h264)).key(i * 2 * second).frame(i * 2 * second + 3000);
    Worker w(root / "a" / "show");
    for (std::size_t at = 0; at < s.bytes.size(); at += 5'000)
        w.send(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     s.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + 5'000, s.bytes.size()))));
    const DestinationStatus status = w.end();
    EXPECT_EQ(status.state, DestState::ended);
    EXPECT_FALSE(status.error);
    EXPECT_EQ(w.shared->destinations[0]->delivered.load(), s.bytes.size());
    EXPECT_EQ(w.shared->destinations[0]->queued.load(), 0u);
    ASSERT_EQ(w.events.size(), 6u);
    Bytes joined;
    for (std::int64_t i = 0; i < 5; ++i) {
        const PieceEvent& e = w.events[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.session, 7u);
        EXPECT_EQ(e.id, "cloud");
        EXPECT_EQ(e.seq, i);
        EXPECT_FALSE(e.last);
        std::ifstream in(root / "a" / "show" / (std::to_string(i) + ".ts"), std::ios::binary);
        const Bytes piece((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(piece.size(), e.bytes);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, s.bytes);
    EXPECT_TRUE(w.events[5].last);
    EXPECT_EQ(w.events[5].seq, 4);
    EXPECT_EQ(w.events[5].bytes, 0u);
    for (const auto& entry : fs::directory_iterator(root / "a" / "show"))
        EXPECT_EQ(entry.path().extension(), ".ts") << entry.path();
    fs::remove_all(root);
}

TEST(LivePiecesWorker, EmptyStreamEndsWithMinusOne) {
    const fs::path root = scratch("empty");
    Worker w(root / "show");
    const DestinationStatus status = w.end();
    EXPECT_EQ(status.state, DestState::ended);
    ASSERT_EQ(w.events.size(), 1u);
    EXPECT_EQ(w.events[0].seq, -1);
    EXPECT_EQ(w.events[0].bytes, 0u);
    EXPECT_TRUE(w.events[0].last);
    EXPECT_TRUE(fs::is_directory(root / "show"));
    EXPECT_TRUE(fs::is_empty(root / "show"));
    fs::remove_all(root);
}

TEST(LivePiecesWorker, FailuresSayWhySendNoClosingEventAndTakeNothingMore) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> spoil;
        std::string error;
    };
    const Case cases[] = {
        {"a file where the folder goes",
         [](const fs::path& folder) { std::ofstream(folder.parent_path()) << "x"; },
         "Couldn't make a folder for the stream: Not a directory"},
        {"a piece that can't be opened",
         [](const fs::path& folder) { fs::create_directories(folder / "0.part"); },
         "Couldn't save the stream to send: Is a directory"},
        {"a piece that can't take its name",
         [](const fs::path& folder) { fs::create_directories(folder / "0.ts" / "in-the-way"); },
         "Couldn't save the stream to send: Is a directory"},
    };
    for (const auto& c : cases) {
        const fs::path root = scratch("fail");
        const fs::path folder = c.error.find("folder") != std::string::npos
                                    ? root / "blocked" / "show"
                                    : root / "show";
        c.spoil(folder);
        Worker w(folder);
        w.send(Bytes(1'000, 0x47));
        const DestinationStatus status = w.end();
        EXPECT_EQ(status.state, DestState::failed) << c.what;
        EXPECT_EQ(status.error, c.error) << c.what;
        EXPECT_TRUE(w.events.empty()) << c.what;
        EXPECT_TRUE(w.shared->destinations[0]->finished.load());
        // What the fan-out sends afterwards is dropped, not kept for the rest of the stream.
        EXPECT_FALSE(w.queue().send(std::make_shared<const Bytes>(Bytes(10, 1)))) << c.what;
        fs::remove_all(root);
    }
}

} // namespace
