// A live screen recording (the MP4 and the broadcast feed together) against velmora-ffmpeg in the
// same run: CPU time of both, and how long each video block takes from the capture to the feed's
// sink. Run by run.sh, which gives it an X server, a sound server and a moving picture.
//
// The recorder is driven through its C interface; the bench installs the feed callbacks itself and
// hands them to a Feed exactly as the screen plugin's bridge does, so that it knows each frame's
// capture time and when its block reached the sink.
#include "../screen-record/bridge_call.hpp"
#include "ScreenMac/main_queue.hpp"
#include "ScreenMac/screen_bridge.h"
#include "feed/feed.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace feed = plugins::screen::feed;

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

using namespace bench_bridge;

// The words of a command line (no quoting: nothing here holds a space).
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// What the feed's callbacks and sink saw.
struct Watch {
    std::mutex mutex;
    std::unique_ptr<feed::Feed> feed;           // guarded, as the bridge guards its own
    std::optional<std::int64_t> origin;         // pts of the stream's first keyframe
    std::map<std::int64_t, std::int64_t> by_ms; // stream ms → capture time of the frame
    std::vector<double> delays_ms;              // capture to sink, per video block
    std::vector<double> encoded_ms;             // capture to the encoder's output, per frame
    std::uint64_t blocks = 0, bytes = 0;
} watch;

void on_video(const std::uint8_t* data, std::size_t length, std::int64_t pts, std::int32_t key,
              std::int32_t width, std::int32_t height, const std::uint8_t* sps,
              std::size_t sps_length, const std::uint8_t* pps, std::size_t pps_length) {
    const std::int64_t now = monotonic_us();
    std::lock_guard lock(watch.mutex);
    if (!watch.feed)
        return;
    watch.encoded_ms.push_back((now - pts) / 1000.0);
    if (!watch.origin && key && sps_length >= 4 && pps_length > 0)
        watch.origin = pts;
    if (watch.origin) {
        const std::int64_t d = pts - *watch.origin;
        watch.by_ms[d >= 0 ? d / 1000 : (d - 999) / 1000] = pts;
    }
    auto bytes = [](const std::uint8_t* p, std::size_t n) {
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    };
    watch.feed->video(feed::VideoFrame{bytes(data, length), bytes(sps, sps_length),
                                       bytes(pps, pps_length), pts,
                                       static_cast<std::uint32_t>(std::max(width, 0)),
                                       static_cast<std::uint32_t>(std::max(height, 0)), key != 0});
}

void on_audio(const float* samples, std::size_t frames, std::int32_t channels, double rate,
              std::int64_t pts, std::int32_t source) {
    std::lock_guard lock(watch.mutex);
    if (!watch.feed || !samples || channels <= 0)
        return;
    watch.feed->sound(feed::SoundChunk{std::vector<float>(samples, samples + frames * channels),
                                       static_cast<std::uint32_t>(channels), rate, pts,
                                       static_cast<std::uint32_t>(std::max(source, 0))});
}

// Reads one run of the stream (whole elements) and notes when each video block arrived.
void on_bytes(std::span<const std::uint8_t> b) {
    const std::int64_t now = monotonic_us();
    static std::int64_t cluster = 0; // the sink runs on the muxer's one thread
    std::size_t at = 0;
    auto vint = [&](bool marker) {
        const std::uint8_t first = b[at];
        int n = 1;
        while (n < 8 && !(first & (0x80 >> (n - 1))))
            ++n;
        std::uint64_t v = marker ? first : (first & (0xFF >> n));
        for (int i = 1; i < n; ++i)
            v = (v << 8) | b[at + i];
        at += n;
        return std::pair{v, !marker && n == 8 && v == 0xFFFFFFFFFFFFFFull};
    };
    std::lock_guard lock(watch.mutex);
    watch.bytes += b.size();
    while (at < b.size()) {
        const auto [id, _] = vint(true);
        const auto [size, unknown] = vint(false);
        if (unknown)
            continue; // Segment or Cluster: their elements follow
        if (id == 0xE7) {
            cluster = 0;
            for (std::uint64_t i = 0; i < size; ++i)
                cluster = (cluster << 8) | b[at + i];
        } else if (id == 0xA3 && (b[at] & 0x7F) == 1) {
            const auto rel = static_cast<std::int16_t>((b[at + 1] << 8) | b[at + 2]);
            ++watch.blocks;
            if (auto it = watch.by_ms.find(cluster + rel); it != watch.by_ms.end()) {
                watch.delays_ms.push_back((now - it->second) / 1000.0);
                watch.by_ms.erase(watch.by_ms.begin(), std::next(it));
            }
        }
        at += size;
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SECONDS FOLDER VELMORA_FFMPEG\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::string folder = argv[2], ffmpeg = argv[3];
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    gtk_init(nullptr, nullptr);
    screenmac::set_main_queue([](std::function<void()> job) {
        auto* heap = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    });

    // The anchor: velmora-ffmpeg recording the MP4 as the recording benchmark does, and beside it
    // a second one encoding the same screen for a broadcast as the recorder does (low delay, the
    // same preset and bit rate, no B-frames, a keyframe every 2 s), writing Matroska to its
    // standard output, which is thrown away.
    const std::string t = std::to_string(seconds);
    const std::string rate = "6220800";
    const std::string live_preset = "superfast"; // as the recorder's broadcast encoder
    const double children0 = cpu_seconds(RUSAGE_CHILDREN);
    // The screen and the loudspeaker, as both read them.
    const std::string grab = "-f x11grab -framerate 30 -video_size 1920x1080 -i " + display +
                             " -f pulse -i @DEFAULT_MONITOR@ -t " + t;
    const pid_t mp4 = spawn(words(ffmpeg + " -hide_banner -loglevel error -y " + grab +
                                  " -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p"
                                  " -c:a aac -ar 48000 -ac 2 " +
                                  folder + "/ffmpeg.mp4"));
    const pid_t live =
        spawn(words(ffmpeg + " -hide_banner -loglevel error " + grab + " -c:v libx264 -preset " +
                    live_preset + " -tune zerolatency -profile:v high -b:v " + rate +
                    " -g 60 -bf 0 -force_key_frames expr:gte(t,n_forced*2)"
                    " -pix_fmt yuv420p -c:a pcm_f32le -ar 48000 -ac 2"
                    " -f matroska pipe:1"));
    for (pid_t pid : {mp4, live})
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    const double their_cpu = cpu_seconds(RUSAGE_CHILDREN) - children0;

    // Ours: pick the display (the picker answered by xdotool), record live, stop.
    std::system("for i in $(seq 100); do xdotool search --onlyvisible --name "
                "'Choose what to record' windowfocus --sync 2>/dev/null && xdotool key "
                "Return && exit; sleep 0.1; done &");
    auto picked = call(1, R"({"mode":"display"})");
    if (!picked.first) {
        std::fprintf(stderr, "pick failed: %s\n", picked.second.c_str());
        return 1;
    }
    {
        std::lock_guard lock(watch.mutex);
        watch.feed = std::make_unique<feed::Feed>(true, on_bytes);
    }
    vx_screen_set_feed(on_video, on_audio);
    const std::string ours = folder + "/ours.mp4";
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    auto started = call(3, R"({"outputPath":")" + ours +
                               R"(","region":null,"microphone":false,"systemAudio":true,)"
                               R"("live":true})");
    if (!started.first) {
        std::fprintf(stderr, "start failed: %s\n", started.second.c_str());
        return 1;
    }
    pump(std::chrono::seconds(seconds));
    auto stopped = call(4, "null");
    vx_screen_set_feed(nullptr, nullptr);
    {
        std::lock_guard lock(watch.mutex);
        watch.feed.reset();
    }
    std::this_thread::sleep_for(300ms); // the muxer writes what is queued and ends
    const double our_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    if (!stopped.first) {
        std::fprintf(stderr, "stop failed: %s\n", stopped.second.c_str());
        return 1;
    }

    std::lock_guard lock(watch.mutex);
    const double minutes = seconds / 60.0;
    std::printf("screen-live: %d s of a moving 1920x1080 screen with system sound, MP4 and "
                "broadcast feed together\n",
                seconds);
    std::printf("  velmora recorder : %.2f CPU s per recorded minute, %llu video blocks, "
                "%.1f MB of feed\n",
                our_cpu / minutes, static_cast<unsigned long long>(watch.blocks),
                watch.bytes / 1e6);
    std::printf("  velmora-ffmpeg   : %.2f CPU s per recorded minute (MP4 plus live Matroska)\n",
                their_cpu / minutes);
    std::printf("  CPU ratio %.2f (goal <= 1.25)\n", their_cpu > 0 ? our_cpu / their_cpu : 0.0);
    std::printf("  capture to sink: median %.1f ms, 95th percentile %.1f ms over %zu blocks "
                "(goal <= 150 ms)\n",
                percentile(watch.delays_ms, 0.5), percentile(watch.delays_ms, 0.95),
                watch.delays_ms.size());
    std::printf("  of which capture to encoded: median %.1f ms, 95th percentile %.1f ms\n",
                percentile(watch.encoded_ms, 0.5), percentile(watch.encoded_ms, 0.95));
    return 0;
}
