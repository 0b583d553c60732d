// How quickly the system recogniser shows a spoken word, and what listening costs. A minute of
// espeak-ng speech, made word by word so that each word's end is known to the sample, plays in
// real time into a private sound server's virtual microphone; the bridge listens with the text
// as hints. Prints the time from the end of each word in the sound to the first partial text that
// holds it (median and 95th percentile), the recogniser thread's share of one CPU core while
// listening, its CPU seconds per second of sound (which a busy machine doesn't change), and the
// decoder's CPU time per search pass.
#include "SpeechMac/main_queue.hpp"
#include "SpeechMac/speech_bridge.h"
#include "job_loop.hpp"
#include "support/decoder_cost.hpp"
#include "support/sound_server.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <pulse/simple.h>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr unsigned rate = 16000;
const char* script[] = {
    "the prompter follows the voice of the reader",
    "it moves the text as each word is spoken",
    "a good recording needs a calm and steady pace",
    "read the next line when you reach the end of this one",
    "the camera and the screen are recorded at the same time",
    "speak clearly and the words will appear on the page",
    "this is a test of how fast the words are heard",
    "the library keeps every take in its own folder",
    "when the reading is over press stop to save the take",
    "hello world this is a test",
};

// The program's main loop, as the bench plays it.
speech_test::JobLoop loop;

struct Partial {
    Clock::time_point at;
    std::string text;
};
std::mutex partials_mutex;
std::vector<Partial> partials;
std::vector<std::string> finals;
bool last_was_final = false; // the recogniser's latest text ended an utterance
std::optional<std::string> start_error;
bool started = false;

void on_event(std::int32_t code, const char* text) {
    const auto now = Clock::now();
    std::lock_guard lock(partials_mutex);
    if (code == 1 || code == 2)
        last_was_final = code == 2;
    if (code == 1 && text)
        partials.push_back({now, text});
    else if (code == 2 && text)
        finals.push_back(text);
    else if (code == 10)
        started = true;
    else if (code == 11)
        start_error = text ? text : "failed";
}

std::vector<std::int16_t> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The sound of one word without espeak-ng's silence around it.
std::vector<std::int16_t> word_sound(const std::string& word, const std::string& dir) {
    const auto wav = dir + "/word.wav", raw = dir + "/word.raw";
    speech_test::run({"espeak-ng", "-s", "140", "-w", wav, word});
    speech_test::run(
        {"sox", wav, "-r", "16000", "-c", "1", "-t", "raw", "-e", "signed", "-b", "16", raw});
    auto s = read_raw(raw);
    auto loud = [](std::int16_t v) { return std::abs(v) > 300; };
    auto first = std::find_if(s.begin(), s.end(), loud);
    auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
    if (first >= last)
        return {};
    return {first, last};
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

} // namespace

int main(int argc, char** argv) {
    // --quick: ten seconds of reading, to show the benchmark still runs; its figures mean little.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::size_t length = (quick ? 10 : 60) * rate;
    speech_test::SoundServer server;
    char pattern[] = "/tmp/vx-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);

    // A minute of reading: the script's lines again and again, words 60 ms apart, lines 700 ms.
    std::vector<std::string> words;
    std::vector<std::size_t> word_end; // in samples
    std::vector<std::int16_t> sound(rate / 2, 0);
    while (sound.size() < length) {
        for (const char* line : script) {
            std::istringstream in(line);
            for (std::string w; in >> w;) {
                auto s = word_sound(w, dir);
                sound.insert(sound.end(), s.begin(), s.end());
                words.push_back(w);
                word_end.push_back(sound.size());
                sound.insert(sound.end(), rate * 60 / 1000, 0);
            }
            sound.insert(sound.end(), rate * 700 / 1000, 0);
            if (sound.size() >= length)
                break;
        }
    }
    sound.insert(sound.end(), rate * 2, 0);
    std::mt19937 noise(7); // the faint hiss of a real microphone
    std::uniform_int_distribution<int> hiss(-90, 90);
    for (auto& v : sound)
        v = static_cast<std::int16_t>(std::clamp(v + hiss(noise), -32768, 32767));

    speechmac::set_main_queue([](std::function<void()> job) { loop.post(std::move(job)); });
    std::string hints;
    for (const char* line : script)
        hints += std::string(line) + "\n";
    vx_speech_set_hints(hints.c_str());
    const auto start_begin = Clock::now();
    vx_speech_start("en-US", nullptr, on_event);
    // The models load first; on a busy machine that takes a while.
    const auto give_up = Clock::now() + 60s;
    loop.run_until([&] { return started || start_error || Clock::now() >= give_up; });
    if (!started) {
        std::fprintf(stderr, "the recogniser didn't start: %s\n",
                     start_error.value_or("no answer").c_str());
        return 1;
    }

    const double start_seconds = std::chrono::duration<double>(Clock::now() - start_begin).count();
    speech_test::DecoderStages stages;

    // Plays in real time; each chunk's first sample is heard when the queue ahead has played.
    std::vector<std::pair<std::size_t, Clock::time_point>> heard_at;
    double latency_sum_us = 0;
    std::thread player([&] {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{static_cast<uint32_t>(-1), rate * 2 / 100, static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
        int err = 0;
        pa_simple* out = pa_simple_new(nullptr, "speech bench", PA_STREAM_PLAYBACK, "speaker",
                                       "reading", &spec, nullptr, &attr, &err);
        if (!out)
            return;
        const std::size_t chunk = rate / 50;
        for (std::size_t at = 0; at < sound.size(); at += chunk) {
            auto latency = pa_simple_get_latency(out, &err);
            latency_sum_us += latency;
            heard_at.emplace_back(at, Clock::now() + std::chrono::microseconds(latency));
            pa_simple_write(out, sound.data() + at, std::min(chunk, sound.size() - at) * 2, &err);
        }
        pa_simple_drain(out, &err);
        pa_simple_free(out);
    });
    const double cpu_before = speech_test::thread_cpu_seconds("speech-capture");
    const auto listen_begin = Clock::now();
    const auto listen_end =
        listen_begin + std::chrono::milliseconds(sound.size() * 1000 / rate) + 1s;
    loop.run_until(listen_end);
    const double cpu = speech_test::thread_cpu_seconds("speech-capture") - cpu_before;
    const double seconds = std::chrono::duration<double>(Clock::now() - listen_begin).count();
    // A recogniser that fell behind (a busy machine) still decodes the rest: the sound ends in a
    // pause, so its final text says it has caught up. Its cost counts all of that decoding.
    const auto catch_up_end = Clock::now() + 60s;
    loop.run_until([&] {
        std::lock_guard lock(partials_mutex);
        return last_was_final || Clock::now() >= catch_up_end;
    });
    const double all_cpu = speech_test::thread_cpu_seconds("speech-capture") - cpu_before;
    const double behind = std::chrono::duration<double>(Clock::now() - listen_end).count();
    player.join();
    vx_speech_stop([] {});
    loop.run_until(Clock::now() + 500ms);

    auto end_time = [&](std::size_t sample) {
        auto it = std::upper_bound(heard_at.begin(), heard_at.end(), sample,
                                   [](std::size_t s, const auto& p) { return s < p.first; });
        --it;
        return it->second + std::chrono::microseconds((sample - it->first) * 1000000 / rate);
    };
    // Each word of a partial text, the first time it shows, is matched to the next unheard
    // script word of the same spelling a few words ahead.
    std::vector<double> latency_ms;
    std::size_t next = 0;
    std::vector<std::string> shown;
    for (const auto& p : partials) {
        std::istringstream in(p.text);
        std::vector<std::string> now;
        for (std::string w; in >> w;)
            now.push_back(w);
        std::size_t common = 0; // words already shown by the utterance's earlier texts
        while (common < now.size() && common < shown.size() && now[common] == shown[common])
            ++common;
        for (std::size_t j = common; j < now.size(); ++j) {
            for (std::size_t k = next; k < std::min(words.size(), next + 4); ++k) {
                if (words[k] == now[j]) {
                    latency_ms.push_back(
                        std::chrono::duration<double, std::milli>(p.at - end_time(word_end[k]))
                            .count());
                    next = k + 1;
                    break;
                }
            }
        }
        shown = now;
    }
    if (std::getenv("VX_BENCH_VERBOSE"))
        std::fprintf(stderr, "mean playback latency %.0f ms\n",
                     latency_sum_us / 1000 / static_cast<double>(heard_at.size()));
    if (std::getenv("VX_BENCH_VERBOSE"))
        for (const auto& f : finals)
            std::fprintf(stderr, "heard: %s\n", f.c_str());
    std::printf("speech bench: %zu words read in %.0f s; %zu shown in partial texts\n",
                words.size(), static_cast<double>(sound.size()) / rate, latency_ms.size());
    if (!latency_ms.empty())
        std::printf("end of word to partial text: median %.0f ms, 95th percentile %.0f ms\n",
                    percentile(latency_ms, 0.5), percentile(latency_ms, 0.95));
    // CPU time per second of sound doesn't depend on what else the machine does; the share of
    // the wall time does when the recogniser waits for a core.
    const double audio_seconds = static_cast<double>(sound.size()) / rate;
    std::printf("recogniser CPU while listening: %.1f%% of one core; %.3f CPU-s per second of "
                "sound (caught up %.1f s after the sound ended)\n",
                100.0 * cpu / seconds, all_cpu / audio_seconds, behind);
    const auto passes = stages.seconds();
    std::printf("decoder passes, CPU-s per second of sound: first %.3f, flat %.3f, best path "
                "%.3f; start (model load and microphone) %.2f s\n",
                passes.at("fwdtree") / audio_seconds, passes.at("fwdflat") / audio_seconds,
                passes.at("bestpath") / audio_seconds, start_seconds);
    speechmac::set_main_queue(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
