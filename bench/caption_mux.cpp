// CPU time of the caption rewriter on an encoder's stream against ffmpeg remuxing the same file.
// The stream: a test picture at 4.5 Mb/s, with a caption every 2 seconds; full run 10 minutes of
// 1080p, quick run 20 seconds of 720p. Goal: the rewriter under half the remux's CPU time.
//   caption_mux_bench [--quick] [ffmpeg program]
#include "live/caption_mux.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::live;
namespace fs = std::filesystem;

namespace {

double cpu(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::string ffmpeg = "ffmpeg";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else
            ffmpeg = a;
    }
    const int seconds = quick ? 20 : 600;
    const std::string size = quick ? "1280x720" : "1920x1080";
    const auto file = fs::temp_directory_path() /
                      ("velmora-caption-bench-" + std::to_string(::getpid()) + ".ts");
    std::cerr << "making " << seconds << " s of " << size << "…\n";
    if (run(ffmpeg + " -v error -y -f lavfi -i testsrc2=size=" + size +
            ":rate=30:duration=" + std::to_string(seconds) +
            " -f lavfi -i sine=duration=" + std::to_string(seconds) +
            " -c:v libx264 -preset ultrafast -b:v 4500k -maxrate 4500k -bufsize 9000k -g 60 "
            "-c:a aac -b:a 128k -f mpegts '" + file.string() + "'") != 0) {
        std::cerr << "couldn't make the stream\n";
        return 1;
    }
    std::vector<LiveCue> cues;
    for (int s = 0; s + 2 <= seconds; s += 2)
        cues.push_back({double(s), double(s) + 1.9, "Caption number " + std::to_string(s / 2) +
                                                        ", with a second line of text to show"});
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(in), {}};

    // The anchor: ffmpeg copying the same file into MPEG-TS, written nowhere.
    const double children_before = cpu(RUSAGE_CHILDREN);
    if (run(ffmpeg + " -v error -y -i '" + file.string() + "' -map 0 -c copy -f mpegts /dev/null") != 0) {
        std::cerr << "the remux failed\n";
        return 1;
    }
    const double anchor = cpu(RUSAGE_CHILDREN) - children_before;

    const double before = cpu(RUSAGE_SELF);
    CaptionMux mux(pages(cues, 30), 30);
    std::size_t out = 0;
    for (std::size_t i = 0; i < stream.size(); i += 65'536) {
        const std::size_t n = std::min<std::size_t>(65'536, stream.size() - i);
        out += mux.push(std::span(stream.data() + i, n)).size();
    }
    out += mux.flush().size();
    const double rewriter = cpu(RUSAGE_SELF) - before;
    fs::remove(file);

    std::printf("caption-mux: %zu bytes in, %zu out\n", stream.size(), out);
    std::printf("caption-mux: rewriter %.3f s CPU, ffmpeg remux (anchor) %.3f s CPU, ratio %.3f "
                "(goal ≤ 0.5)\n",
                rewriter, anchor, anchor > 0 ? rewriter / anchor : 0.0);
    return 0;
}
