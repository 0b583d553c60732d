// CPU, memory and delivery of a live broadcast's fan-out, against bare ffmpeg doing the same work.
// A: ffmpeg straight to one server; B: a session to one; C: a session to three; D: ffmpeg's tee
// muxer to three; E: a session to three, one of them a black hole that accepts and never reads;
// F: a session to three, one of them refusing; G: B with captions. Prints a table and one JSON line.
//   live_fanout_bench [--quick]
#include "black_hole.hpp"
#include "live/commands.hpp"
#include "live/pieces.hpp"
#include "rtmp_server.hpp"

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/resource.h>

using namespace velmora;
using namespace velmora::live;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so an ffmpeg's time
// shows up once it is reaped. Callers take the second reading after that point.
double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double tree_cpu() {
    return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
}

// Resident memory of this process alone, without the ffmpeg children. For "VmRSS:   10240 kB",
// stol skips the spaces after the six-character label and stops at the unit, giving 10240. Without
// such a line the result is 0.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// -progress pipe:2 writes a report to stderr every second, so whoever starts ffmpeg with these
// arguments must keep reading that pipe, or ffmpeg blocks once it is full.
const std::vector<std::string> prefix = {"-hide_banner", "-loglevel", "warning",       "-nostats",
                                         "-progress",    "pipe:2",    "-stats_period", "1"};

// What the pages give a file broadcast at 720p with the libx264 candidate, up to the output.
std::vector<std::string> encoder_front(const fs::path& file) {
    auto a = prefix;
    // -re reads the file at its own pace, so a run lasts about as long as the media. -g 60 at 30
    // fps and the forced-key-frame expression both ask for a key frame every 2 seconds. The ? in
    // 0:a:0? lets a file without sound through.
    a.insert(a.end(), {"-re",
                       "-i",
                       file.string(),
                       "-filter_complex",
                       "[0:v:0]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:("
                       "ow-iw)/2:(oh-ih)/"
                       "2,setsar=1,fps=30,format=yuv420p[v]",
                       "-map",
                       "[v]",
                       "-map",
                       "0:a:0?",
                       "-af",
                       "aresample=48000:async=1",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "veryfast",
                       "-tune",
                       "zerolatency",
                       "-b:v",
                       "3000k",
                       "-maxrate",
                       "3000k",
                       "-bufsize",
                       "6000k",
                       "-g",
                       "60",
                       "-force_key_frames",
                       "expr:gte(t,n_forced*2)",
                       "-c:a",
                       "aac",
                       "-b:a",
                       "128k",
                       "-ac",
                       "2"});
    return a;
}

std::vector<std::string> session_encoder(const fs::path& file) {
    auto a = encoder_front(file);
    a.insert(a.end(), {"-f", "mpegts", "-muxdelay", "0", "-flush_packets", "1", "pipe:1"});
    return a;
}

std::vector<std::string> relay_args(const std::string& url) {
    auto a = prefix;
    // Nothing is re-encoded here: MPEG-TS from stdin is copied into FLV. The durations are in
    // microseconds, so probing covers up to 2.1 s, a little more than the encoder's 2 s between
    // key frames, and stalled I/O times out after 15 s. The url comes last because the options
    // before it apply to that output.
    a.insert(a.end(), {"-probesize", "5000000", "-analyzeduration", "2100000", "-f", "mpegts", "-i",
                       "pipe:0", "-map", "0", "-c", "copy", "-f", "flv", "-flvflags",
                       "no_duration_filesize", "-rw_timeout", "15000000", url});
    return a;
}

// One row of the table. frames, worst_gap and kbps run in parallel, one entry per healthy
// destination in the order given to session(). bare() leaves them empty, and its memory and queue
// values stay 0.
struct Run {
    std::string name;
    double cpu = 0;
    double media = 0;
    long rss_growth_kib = 0;
    std::uint64_t most_queued = 0;
    std::vector<int> frames;       // healthy recordings
    std::vector<double> worst_gap; // largest step between video timestamps, seconds
    std::vector<double> kbps;      // mean kbps per healthy destination while live
    std::string final_state;
};

// Video frames and the largest step between consecutive video timestamps of a recording.
std::pair<int, double> inspect(const fs::path& file) {
    const std::string out = test_servers::output_of(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
        file.string() + "'");
    std::istringstream in(out);
    std::string line;
    int frames = 0;
    // NAN stands for no timestamp yet, so the first frame makes no gap. Timestamps 0, 0.033, 0.067
    // and 0.2 give 4 frames and a gap of 0.133. Empty ffprobe output gives 0 and 0.
    double prev = NAN, gap = 0;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const double t = std::stod(line);
        if (!std::isnan(prev))
            gap = std::max(gap, t - prev);
        prev = t;
        ++frames;
    }
    return {frames, gap};
}

Run bare(const std::string& name, const fs::path& file, std::vector<std::string> out,
         double media) {
    auto args = encoder_front(file);
    args.insert(args.end(), out.begin(), out.end());
    const double before = tree_cpu();
    auto child = start_ffmpeg(sidecar_program(), Role::relay, args, true);
    if (!child)
        throw std::runtime_error(child.error().text());
    child->input.reset();
    // The progress reports must be read while ffmpeg runs, not after the wait, or a full pipe
    // could stop it for good. The text is thrown away, and the loop ends at end of file.
    std::thread drain([fd = std::move(child->errors)] {
        char buf[4096];
        while (::read(fd.get(), buf, sizeof buf) > 0) {
        }
    });
    (void)child->handle->process.wait();
    drain.join();
    Run r;
    r.name = name;
    r.cpu = tree_cpu() - before;
    r.media = media;
    return r;
}

// Runs one session to its end while sampling memory and queues. healthy holds indexes into both
// dests and recordings, so the two must share an order; recordings may be longer. Rates and frames
// are gathered for those indexes alone. hole is null when no destination is a black hole.
Run session(const std::string& name, const fs::path& file, std::vector<PlanDestination> dests,
            std::vector<std::size_t> healthy, const std::vector<fs::path>& recordings,
            test_servers::BlackHole* hole, std::optional<LiveCaptions> captions = std::nullopt) {
    auto state = std::make_shared<LiveState>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LiveStatus> statuses;
    CommandEnvironment env;
    // Reports arrive while the loop below reads statuses, so both sides take mutex. The lambda
    // refers to locals of this function, which must not return while the session can still call
    // it.
    env.session.status = [&](const LiveStatus& s) {
        std::lock_guard lock(mutex);
        statuses.push_back(s);
        changed.notify_all();
    };
    env.session.piece = [](const PieceEvent&) {};
    env.session.pieces_dir = [](const std::string& n) { return pieces_dir("/nonexistent", n); };
    env.session.program = sidecar_program();

    const long rss_before = rss_kib();
    long rss_most = rss_before;
    std::uint64_t queued_most = 0;
    const double before = tree_cpu();
    auto n =
        live_start(state, LivePlan{session_encoder(file), false, std::move(dests), false, captions}, env);
    if (!n)
        throw std::runtime_error(n.error().text());
    // This extra reference keeps the queue counters readable in the loop even after the session
    // has left state->sessions.
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(state->mutex);
        s = state->sessions.at(*n);
    }
    for (;;) {
        // Sampled once per pass, at each status or after about 100 ms, so a shorter peak between
        // two passes goes unseen. rss_most starts at rss_before, so the reported growth is never
        // negative.
        rss_most = std::max(rss_most, rss_kib());
        for (auto& d : s->shared->destinations)
            queued_most = std::max(queued_most, d->queued.load());
        std::unique_lock lock(mutex);
        if (!statuses.empty() && (statuses.back().state == SessionState::ended ||
                                  statuses.back().state == SessionState::failed))
            break;
        // Once the healthy ones are done, the black hole lets its relay go.
        if (hole && !statuses.empty()) {
            // Every healthy destination must be ended in the newest status. While one still runs,
            // the hole keeps its connections, so the stall lasts through the whole measured
            // broadcast. Later passes may repeat the call until the session ends.
            bool done = true;
            for (auto i : healthy)
                done = done && statuses.back().destinations[i].state == DestState::ended;
            if (done)
                hole->drop_connections();
        }
        changed.wait_for(lock, 100ms);
    }
    // A final status can arrive before the session has left the state. Waiting for the empty map
    // puts the CPU reading and the end of the captured locals after that. The inner block frees
    // state->mutex before the sleep, so others can take it.
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->sessions.empty())
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    s.reset();
    Run r;
    r.name = name;
    r.cpu = tree_cpu() - before;
    r.rss_growth_kib = rss_most - rss_before;
    r.most_queued = queued_most;
    r.media = statuses.back().seconds;
    r.final_state = state_word(statuses.back().state);
    for (auto i : healthy) {
        // Averages only the rates reported while live and above zero: reports of 0, 2900 and 3100
        // kbps give 3000. A destination that was never live gets 0.
        double sum = 0;
        int count = 0;
        for (auto& st : statuses)
            if (st.destinations[i].state == DestState::live && st.destinations[i].kbps > 0) {
                sum += st.destinations[i].kbps;
                ++count;
            }
        r.kbps.push_back(count ? sum / count : 0);
        // ffprobe runs after r.cpu was taken, so its time isn't charged to this run, and the next
        // run takes a fresh starting value.
        auto [frames, gap] = inspect(recordings[i]);
        r.frames.push_back(frames);
        r.worst_gap.push_back(gap);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int seconds = quick ? 3 : 60;
    const fs::path folder =
        fs::temp_directory_path() / ("velmora-live-fanout-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "source.mp4";
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=" +
        std::to_string(seconds) +
        " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
        " -c:v libx264 -preset ultrafast -crf 20 -c:a aac '" + file.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::cerr << "couldn't make the source file\n";
        return 1;
    }

    std::vector<Run> runs;
    {
        // The server and the hole live in this inner block, so both are destroyed before
        // remove_all deletes the folder the server was given.
        test_servers::RtmpServer server(folder / "nginx", false);
        test_servers::BlackHole hole;
        const std::string refusing =
            "rtmp://127.0.0.1:" + std::to_string(test_servers::free_port()) + "/live/x";
        // The run's letter and the index form the stream name, such as "c2". rec() builds the same
        // name, which ties recording i to destination i.
        auto url = [&](const std::string& run, int i) {
            return server.url(run + std::to_string(i));
        };
        auto rec = [&](const std::string& run, int i) {
            return server.recording(run + std::to_string(i));
        };
        auto dests = [&](const std::string& run, int count) {
            std::vector<PlanDestination> d;
            for (int i = 0; i < count; ++i)
                d.push_back(PlanDestination{"d" + std::to_string(i), relay_args(url(run, i)), {}});
            return d;
        };
        auto recs = [&](const std::string& run) {
            return std::vector<fs::path>{rec(run, 0), rec(run, 1), rec(run, 2)};
        };

        // The runs follow one another, never side by side, so their CPU differences don't mix.
        runs.push_back(bare("A", file, {"-f", "flv", url("a", 0)}, seconds));
        runs.push_back(session("B", file, dests("b", 1), {0}, recs("b"), nullptr));
        runs.push_back(session("C", file, dests("c", 3), {0, 1, 2}, recs("c"), nullptr));
        runs.push_back(
            bare("D", file,
                 {"-f", "tee",
                  "[f=flv]" + url("d", 0) + "|[f=flv]" + url("d", 1) + "|[f=flv]" + url("d", 2)},
                 seconds));
        auto e = dests("e", 2);
        e.push_back(PlanDestination{
            "hole", relay_args("rtmp://127.0.0.1:" + std::to_string(hole.port()) + "/live/h"), {}});
        runs.push_back(session("E", file, e, {0, 1}, recs("e"), &hole));
        auto f = dests("f", 2);
        f.push_back(PlanDestination{"refusing", relay_args(refusing), {}});
        runs.push_back(session("F", file, f, {0, 1}, recs("f"), nullptr));
        // G: B with a caption every 2 seconds carried in the stream.
        LiveCaptions captions{30, {}};
        // Only full 2-second slots get a cue: 60 s gives 30 of them, the last from 58 to 59.9, and
        // the quick 3 s gives one.
        for (int t = 0; t + 2 <= seconds; t += 2)
            captions.cues.push_back({double(t), t + 1.9, "Caption " + std::to_string(t / 2) +
                                                              ", with a second line of text"});
        runs.push_back(session("G", file, dests("g", 1), {0}, recs("g"), nullptr, captions));
    }
    fs::remove_all(folder);

    auto per_media = [](const Run& r) { return r.media > 0 ? r.cpu / r.media : 0; };
    // The pointers stay valid because runs no longer grows from here on.
    std::map<std::string, const Run*> by;
    for (auto& r : runs)
        by[r.name] = &r;
    nlohmann::json out;
    out["quick"] = quick;
    out["seconds"] = seconds;
    std::printf("%-4s %10s %8s %12s %12s %s\n", "run", "cpu s/s", "media s", "rss +KiB",
                "max queued", "healthy: frames / worst gap s / kbps");
    for (auto& r : runs) {
        std::ostringstream healthy;
        for (std::size_t i = 0; i < r.frames.size(); ++i)
            healthy << r.frames[i] << " / " << r.worst_gap[i] << " / " << std::lround(r.kbps[i])
                    << "  ";
        std::printf("%-4s %10.3f %8.1f %12ld %12llu %s\n", r.name.c_str(), per_media(r), r.media,
                    r.rss_growth_kib, static_cast<unsigned long long>(r.most_queued),
                    healthy.str().c_str());
        out["runs"][r.name] = {
            {"cpuPerMediaSecond", per_media(r)}, {"cpuSeconds", r.cpu},
            {"mediaSeconds", r.media},           {"rssGrowthKiB", r.rss_growth_kib},
            {"mostQueuedBytes", r.most_queued},  {"frames", r.frames},
            {"worstGapSeconds", r.worst_gap},    {"kbps", r.kbps},
            {"finalState", r.final_state}};
    }
    // Each ratio isolates one cost: C/B two more destinations, B/A the session around ffmpeg, C/D
    // the session against the tee muxer with equal fan-out, and G/B the captions.
    const double c_b = per_media(*by["C"]) / per_media(*by["B"]);
    const double b_a = per_media(*by["B"]) / per_media(*by["A"]);
    const double d_ratio = per_media(*by["C"]) / per_media(*by["D"]);
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v)
            s += x;
        return v.empty() ? 0 : s / static_cast<double>(v.size());
    };
    const double c_kbps = mean(by["C"]->kbps);
    const double g_b = per_media(*by["G"]) / per_media(*by["B"]);
    out["ratios"] = {{"C/B", c_b}, {"B/A", b_a}, {"C/D", d_ratio}, {"G/B", g_b}};
    // A missed goal shows as false in the JSON, and the exit code stays 0. Memory is in KiB, so E
    // may grow 20 * 1024 + 64 = 20544 more than C. The rate goals work both ways: with C at 3000
    // kbps, E and F must lie between 2850 and 3150.
    out["goals"] = {
        {"C/B<=1.15", c_b <= 1.15},
        {"G/B<=1.03", g_b <= 1.03},
        {"B/A<=1.10", b_a <= 1.10},
        {"E kbps within 5% of C", std::abs(mean(by["E"]->kbps) - c_kbps) <= 0.05 * c_kbps},
        {"F kbps within 5% of C", std::abs(mean(by["F"]->kbps) - c_kbps) <= 0.05 * c_kbps},
        {"E memory <= C + 20 MiB + 64 KiB",
         by["E"]->rss_growth_kib <= by["C"]->rss_growth_kib + 20 * 1024 + 64}};
    std::printf("C/B %.3f (goal <= 1.15)   B/A %.3f (goal <= 1.10)   C/D %.3f   G/B %.3f (goal <= "
                "1.03)\n",
                c_b, b_a, d_ratio, g_b);
    std::cout << out.dump() << std::endl;
    return 0;
}
