// CPU time and frames of a screen recording by the program's recorder against velmora-ffmpeg
// recording the same moving screen and system sound in the same run. Run by run.sh, which gives it
// an X server, a sound server and a moving picture.
#include "ScreenMac/main_queue.hpp"
#include "ScreenMac/screen_bridge.h"
#include "bridge_call.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtk/gtk.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the two recorders one after the other on one display. velmora-ffmpeg is a child process, so
// its cost comes from the child usage counters once it has been waited for; the program's recorder
// works inside this process, so its cost is the growth of this process's own usage. The bridge
// calls go pick, start, stop, and this thread must keep turning the GLib main loop meanwhile.
// Frames are counted by decoding each finished file.
extern char** environ;

namespace {

using namespace std::chrono_literals;

using namespace bench_bridge;

// Resident memory of this process in MB. The kernel gives VmRSS in kB, and atof skips the blanks
// after the six-character label: 204800 kB comes back as 200. Without such a line the result is 0.
double rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// Blocks until the program ends; only children that were waited for enter RUSAGE_CHILDREN. The
// result is -1 if it could not be started, otherwise the raw wait status, in which an exit code of
// 1 reads as 256.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Frames in a file, as the decoder counts them.
long frames_in(const std::string& ffmpeg, const std::string& file) {
    // ffmpeg prints its frame counter to standard error, hence 2>&1.
    std::string cmd = ffmpeg + " -hide_banner -i '" + file + "' -map 0:v -f null - 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    long frames = 0;
    const std::regex frame(R"(frame=\s*(\d+))");
    // The counter can be printed many times as it grows, so the last match is the total; no match
    // leaves 0.
    for (std::sregex_iterator it(out.begin(), out.end(), frame), end; it != end; ++it)
        frames = std::stol((*it)[1]);
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SECONDS FOLDER VELMORA_FFMPEG\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::string folder = argv[2], ffmpeg = argv[3];
    gtk_init(nullptr, nullptr);
    screenmac::set_main_queue([](std::function<void()> job) {
        // GLib carries only a pointer, so the job moves to the heap; G_SOURCE_REMOVE makes it run
        // once, and the last callback frees it.
        auto* heap = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    });

    // The anchor first: velmora-ffmpeg grabbing the same screen and the loudspeaker's monitor.
    const std::string theirs = folder + "/ffmpeg.mp4";
    const double before_children = cpu_seconds(RUSAGE_CHILDREN);
    run({ffmpeg,
         "-hide_banner",
         "-loglevel",
         "error",
         "-y",
         "-f",
         "x11grab",
         "-framerate",
         "30",
         "-video_size",
         "1920x1080",
         "-i",
         std::getenv("DISPLAY"),
         "-f",
         "pulse",
         "-i",
         "@DEFAULT_MONITOR@",
         "-t",
         std::to_string(seconds),
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-crf",
         "23",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-ar",
         "48000",
         "-ac",
         "2",
         theirs});
    // Read before frames_in, whose decoder is a waited-for child too and would be added to the
    // recording's cost.
    const double their_cpu = cpu_seconds(RUSAGE_CHILDREN) - before_children;
    const long their_frames = frames_in(ffmpeg, theirs);

    // Ours: pick the display (the picker answered by xdotool), record, stop.
    std::string picker = "for i in $(seq 100); do xdotool search --onlyvisible --name "
                         "'Choose what to record' windowfocus --sync 2>/dev/null && xdotool key "
                         "Return && exit; sleep 0.1; done &";
    // The trailing & lets system return at once, so the search for the picker window goes on in
    // the background while the call below waits for the picker's answer.
    std::system(picker.c_str());
    auto picked = call(1, R"({"mode":"display"})");
    if (!picked.first) {
        std::fprintf(stderr, "pick failed: %s\n", picked.second.c_str());
        return 1;
    }
    const std::string ours = folder + "/ours.mp4";
    // Taken after the pick, so choosing the display is left out, while starting and finishing the
    // recording both count.
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    auto started = call(3, R"({"outputPath":")" + ours +
                               R"(","region":null,"microphone":false,"systemAudio":true})");
    if (!started.first) {
        std::fprintf(stderr, "start failed: %s\n", started.second.c_str());
        return 1;
    }
    const double rss_start = rss_mb();
    double rss_peak = rss_start;
    // One-second slices keep the main loop turning and give one memory reading each, so a rise
    // that falls back within a slice goes unseen.
    for (int s = 0; s < seconds; ++s) {
        pump(1s);
        rss_peak = std::max(rss_peak, rss_mb());
    }
    const double rss_end = rss_mb();
    auto stopped = call(4, "null");
    const double our_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    if (!stopped.first) {
        std::fprintf(stderr, "stop failed: %s\n", stopped.second.c_str());
        return 1;
    }
    const long our_frames = frames_in(ffmpeg, ours);
    const double minutes = seconds / 60.0;
    std::printf("screen-record: %d s of a moving 1920x1080 screen with system sound\n", seconds);
    std::printf("  velmora recorder : %.2f CPU s per recorded minute, %ld frames\n",
                our_cpu / minutes, our_frames);
    std::printf("  velmora-ffmpeg   : %.2f CPU s per recorded minute, %ld frames\n",
                their_cpu / minutes, their_frames);
    std::printf("  CPU ratio %.2f (goal <= 1.2), frames ratio %.2f (goal >= 0.95)\n",
                their_cpu > 0 ? our_cpu / their_cpu : 0.0,
                their_frames > 0 ? double(our_frames) / their_frames : 0.0);
    std::printf("  memory while recording: %.1f MB at start, %.1f MB peak, %.1f MB at end\n",
                rss_start, rss_peak, rss_end);
    return 0;
}
