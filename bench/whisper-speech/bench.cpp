// Whisper's costs beside their anchors, in one run:
//  - a live pass over 1, 3 and 6 s of sound with a base-sized model, against whisper-bench
//    encoding one 30 s window with the same threads (goal: the 6 s pass at most half of it);
//  - transcribe_file on 10 minutes of espeak-ng speech against whisper-cli on the same samples
//    (goal: at most 1.1 times its wall time, both counting model load and reading the sound).
//    whisper-cli gets the settings transcribe_file uses for an English recording: the
//    English-only model, language "en", whisper_threads() threads, greedy decoding with 5
//    candidates (-bo 5; -bs 1 keeps it off beam search), token alignment with the base.en heads
//    (-dtw base.en, whose 128 MiB working memory is whisper's default as well as ours), no flash
//    attention, the processor only, and token timestamps (-ojf asks for them). Everything else
//    is whisper's default on both sides: temperature fallback, thresholds, no carried context;
//    no prompt, since fillers are not kept;
//  - a model download from velmora-cloud on 127.0.0.1 against curl fetching the same file
//    (goal: at most 1.2 times), and how much the process grew meanwhile (goal: at most 2 MiB);
//  - with VX_WHISPER_ACCURACY_MODEL naming a real whisper model, word accuracy on espeak-ng
//    sentences and the whisper tree's samples/jfk.mp3; without it, a line saying it skipped.
// The generated model has full widths, so the cost is real even though the words are not.
// --quick proves it all still runs: a narrow model, 20 s of speech and a small download.
// Usage: whisper-speech-bench WHISPER_BENCH WHISPER_CLI [--quick]
#include "config.hpp"
#include "http/server.hpp"
#include "model_store.hpp"
#include "model_writer.hpp"
#include "service.hpp"
#include "support.hpp"
#include "whisper_engine.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

using namespace plugins::speech;
using namespace whisper_bench;
namespace fs = std::filesystem;

namespace {

long rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

std::vector<float> sound(double seconds) {
    std::mt19937 gen(1);
    std::normal_distribution<float> n(0, 0.1f);
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (auto& v : s)
        v = n(gen);
    return s;
}

void live_passes(const fs::path& model, const std::string& whisper_bench, bool quick) {
    const int threads = whisper_threads();
    auto loaded = load_whisper(model);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
        std::exit(1);
    }
    Transcriber transcriber(std::move(*loaded), "en", threads);
    const int reps = quick ? 1 : 7;
    std::printf("live passes (%s model, %d threads):\n", quick ? "narrow" : "base-sized", threads);
    double six = 0;
    for (double seconds : {1.0, 3.0, 6.0}) {
        const auto samples = sound(seconds);
        std::vector<double> times;
        for (int i = 0; i < reps; ++i) {
            const auto t0 = Clock::now();
            (void)transcriber.transcribe(samples);
            times.push_back(ms_since(t0));
        }
        std::printf("  %.0f s of sound: median %.1f ms\n", seconds, median(times));
        six = median(times);
    }
    // The anchor: whisper-bench encoding one 30 s window with the same model and threads.
    std::vector<double> anchor;
    const std::regex encode(R"(encode time =\s*([0-9.]+) ms)");
    for (int i = 0; i < (quick ? 1 : 3); ++i) {
        const auto out = run(whisper_bench + " -m " + model.string() + " -t " +
                             std::to_string(threads) + " -w 0 2>&1");
        std::smatch m;
        if (std::regex_search(out, m, encode))
            anchor.push_back(std::stod(m[1]));
    }
    if (anchor.empty()) {
        std::printf("whisper-bench gave no encode time\n");
        return;
    }
    std::printf("whisper-bench 30 s encode: median %.1f ms\n", median(anchor));
    std::printf("6 s pass / 30 s encode: %.2f (goal <= 0.5)\n", six / median(anchor));
}

std::string sha256_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &n);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

void download(const fs::path& dir, bool quick) {
    const std::string repo = "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";
    const fs::path placed = dir / "cloud" / "models" / repo / "ggml-base.bin";
    fs::create_directories(placed.parent_path());
    {
        std::ofstream out(placed, std::ios::binary);
        std::mt19937 gen(2);
        std::vector<std::uint32_t> block(1 << 18);
        const std::uint64_t size = quick ? 20'000'000 : 147'951'465;
        for (std::uint64_t written = 0; written < size;) {
            for (auto& v : block)
                v = gen();
            const auto n = std::min<std::uint64_t>(size - written, block.size() * 4);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    const ModelRow row{"ggml-base.bin", sha256_of(placed), fs::file_size(placed)};
    cloud::Config config;
    config.data_dir = (dir / "cloud").string();
    config.database = (dir / "cloud" / "cloud.sqlite3").string();
    config.objects_dir = (dir / "cloud" / "objects").string();
    config.secret_key_file = (dir / "cloud" / "service.key").string();
    config.models_dir = (dir / "cloud" / "models").string();
    config.threads = 2;
    cloud::Service service(config);
    cloud::Server server(service, "127.0.0.1", 0, 2);
    std::thread serving([&] { server.run(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());

    std::vector<double> ours, curls;
    long growth = 0;
    // Five rounds: a download takes a third of a second, and one busy moment moves a median of three.
    for (int i = 0; i < (quick ? 1 : 5); ++i) {
        fs::remove_all(dir / "store");
        fs::remove(dir / "curl.bin");
        const long before = rss_kib();
        const auto t0 = Clock::now();
        auto got = ensure_model(dir / "store", row, {.host = origin}, nullptr, {});
        ours.push_back(ms_since(t0));
        growth = std::max(growth, rss_kib() - before);
        if (!got) {
            std::fprintf(stderr, "%s\n", got.error().text().c_str());
            std::exit(1);
        }
        const auto t1 = Clock::now();
        run("curl -s -o " + (dir / "curl.bin").string() + " " + origin + "/models/" + repo +
            "/ggml-base.bin");
        curls.push_back(ms_since(t1));
    }
    server.stop();
    serving.join();
    std::printf("download of %.0f MB: store median %.0f ms, curl median %.0f ms, ratio %.2f (goal <= 1.2)\n",
                row.size / 1e6, median(ours), median(curls), median(ours) / median(curls));
    std::printf("process growth during a download: %.2f MiB (goal <= 2)\n", growth / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WHISPER_BENCH WHISPER_CLI [--quick]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    const bool quick = argc > 3 && std::string(argv[3]) == "--quick";
    char pattern[] = "/tmp/vx-whisper-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path dir = pattern;
    // The English-only model under its published name, so transcribe_file finds it in its folder.
    const auto model = dir / "models" / english_model().file;
    fs::create_directories(model.parent_path());
    const auto failure = model_writer::write(
        model, {.width = quick ? 128 : 512, .words = {"one", "two", "three"}, .times = {0.2, 0.5, 0.8}});
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    // VX_WHISPER_BENCH_ONLY=download measures the download alone (a minute instead of five).
    const char* only = std::getenv("VX_WHISPER_BENCH_ONLY");
    const bool all = !only || std::string(only).empty();
    if (all) {
        live_passes(model, argv[1], quick);
        file_transcription(dir, model, argv[2], quick);
    }
    download(dir, quick);
    accuracy(dir, VELMORA_WHISPER_SAMPLES);
    fs::remove_all(dir);
    std::printf("whisper speech bench: done\n");
    return 0;
}
