// The native half of the voice-follow benchmark (bench/voice-follow). Two modes:
//
//   voice_follow_host synth WPM OUT.raw
//     Reads paragraphs as JSON lines {"text": ..., "pause_ms": ...} on stdin, speaks them with
//     espeak-ng at WPM words a minute into OUT.raw (mono 16-bit at 22,050 Hz, a pause after each
//     paragraph) and prints one JSON line per spoken word: paragraph, character offset, start and
//     end in milliseconds. Then {"done": true, "ms": total}.
//
//   voice_follow_host listen IN.raw
//     Starts a private sound server, starts the speech bridge on its virtual microphone and plays
//     IN.raw into it in real time. Prints {"t": ms, "type": "started"|"partial"|"final"|"error",
//     "text": ...} lines (t from the first sample played); every stdin line is a JSON array of hint
//     phrases handed to the bridge at once. Stops two seconds after the sound ends, then prints
//     {"type": "cost"} with the recogniser thread's CPU seconds, the sound's length and the
//     decoder's CPU seconds per search pass.
#include "SpeechMac/main_queue.hpp"
#include "SpeechMac/speech_bridge.h"
#include "decoder.hpp"
#include "job_loop.hpp"
#include "support/decoder_cost.hpp"
#include "support/sound_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <espeak-ng/speak_lib.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdexcept>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

constexpr unsigned synth_rate = 22050;

// ---------------------------------------------------------------- synth

struct WordEvent {
    int offset;
    long start_sample;
};
std::vector<std::int16_t> paragraph_sound;
std::vector<WordEvent> paragraph_words;

int on_synth(short* wav, int count, espeak_EVENT* events) {
    if (wav)
        paragraph_sound.insert(paragraph_sound.end(), wav, wav + count);
    for (auto* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD)
            paragraph_words.push_back(
                {e->text_position - 1, static_cast<long>(e->sample)}); // 1-based offset
    return 0;
}

int synth(int wpm, const std::string& out_path) {
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, 0) < 0) {
        std::cerr << "espeak-ng didn't start\n";
        return 1;
    }
    espeak_SetSynthCallback(on_synth);
    espeak_SetVoiceByName("en-us");
    espeak_SetParameter(espeakRATE, wpm, 0);
    std::vector<std::int16_t> all;
    std::string line;
    int paragraph = 0;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto p = json::parse(line);
        const auto text = p["text"].get<std::string>();
        paragraph_sound.clear();
        paragraph_words.clear();
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                     nullptr);
        espeak_Synchronize();
        const long base = static_cast<long>(all.size());
        auto loud = [&](long i) { return std::abs(paragraph_sound[i]) > 400; };
        for (std::size_t w = 0; w < paragraph_words.size(); ++w) {
            long start = paragraph_words[w].start_sample;
            long next = w + 1 < paragraph_words.size() ? paragraph_words[w + 1].start_sample
                                                       : static_cast<long>(paragraph_sound.size());
            long end = next;
            while (end > start + 1 && !loud(end - 1))
                --end; // the word ends where its sound does, not at the pause after it
            json word = {{"paragraph", paragraph},
                         {"offset", paragraph_words[w].offset},
                         {"start", (base + start) * 1000 / synth_rate},
                         {"end", (base + end) * 1000 / synth_rate}};
            std::cout << word.dump() << "\n";
        }
        all.insert(all.end(), paragraph_sound.begin(), paragraph_sound.end());
        all.resize(all.size() + p.value("pause_ms", 0) * synth_rate / 1000, 0);
        ++paragraph;
    }
    // A faint hiss under everything, as a real microphone hears.
    std::uint32_t seed = 12345;
    for (auto& s : all) {
        seed = seed * 1664525 + 1013904223;
        s = static_cast<std::int16_t>(
            std::clamp<int>(s + static_cast<int>(seed >> 27) - 16, -32768, 32767));
    }
    std::ofstream out(out_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(all.data()),
              static_cast<std::streamsize>(all.size() * 2));
    std::cout << json{{"done", true}, {"ms", all.size() * 1000 / synth_rate}}.dump() << std::endl;
    return 0;
}

// ---------------------------------------------------------------- listen

speech_test::JobLoop loop;

std::mutex out_mutex;
std::atomic<bool> started = false, failed = false, stopped = false;
std::atomic<long long> origin_ns = 0; // when the microphone heard the first sample

// The sound server starts playing a new stream up to a second after it takes the stream's first
// sound, so the clock can't start at the first write: a listener on the microphone notes when the
// reading's first loud sample arrives, and the reading's start is that, less the sound before it.
constexpr int loud = 2000;

class FirstSound {
  public:
    FirstSound(const std::vector<std::int16_t>& sound) {
        const auto first = std::find_if(sound.begin(), sound.end(),
                                        [](std::int16_t v) { return std::abs(v) > loud; });
        const auto before_ns = static_cast<long long>(first - sound.begin()) * 1000000000LL /
                               static_cast<long long>(synth_rate);
        pa_sample_spec spec{PA_SAMPLE_S16LE, synth_rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = block * 2;
        int err = 0;
        in_ = pa_simple_new(nullptr, "voice follow bench", PA_STREAM_RECORD, "mic", "clock", &spec,
                            nullptr, &attr, &err);
        if (!in_)
            throw std::runtime_error(std::string("couldn't listen to the microphone: ") +
                                     pa_strerror(err));
        thread_ = std::thread([this, before_ns] {
            std::vector<std::int16_t> buffer(block);
            int err = 0;
            while (!done_ && pa_simple_read(in_, buffer.data(), buffer.size() * 2, &err) == 0) {
                const auto now = Clock::now().time_since_epoch().count();
                const auto it = std::find_if(buffer.begin(), buffer.end(),
                                             [](std::int16_t v) { return std::abs(v) > loud; });
                if (it == buffer.end())
                    continue;
                const auto after = static_cast<long long>(buffer.end() - it);
                origin_ns = now - after * 1000000000LL / synth_rate - before_ns;
                return;
            }
        });
    }
    ~FirstSound() {
        done_ = true;
        thread_.join();
        pa_simple_free(in_);
    }
    FirstSound(const FirstSound&) = delete;
    FirstSound& operator=(const FirstSound&) = delete;

  private:
    static constexpr std::size_t block = synth_rate / 100;
    pa_simple* in_ = nullptr;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

long long now_ms() {
    const auto o = origin_ns.load();
    if (!o)
        return 0;
    return (Clock::now().time_since_epoch().count() - o) / 1000000;
}

void print(const json& j) {
    std::lock_guard lock(out_mutex);
    std::cout << j.dump() << std::endl;
}

void on_event(std::int32_t code, const char* text) {
    const char* type = nullptr;
    switch (code) {
    case 1:
        type = "partial";
        break;
    case 2:
        type = "final";
        break;
    case 3:
        type = "error";
        break;
    case 10:
        started = true;
        return;
    case 11:
        failed = true;
        type = "error";
        break;
    default:
        return;
    }
    print({{"t", now_ms()}, {"type", type}, {"text", text ? text : ""}});
}

int listen(const std::string& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> sound(bytes.size() / 2);
    std::memcpy(sound.data(), bytes.data(), sound.size() * 2);

    speech_test::SoundServer server;
    speechmac::set_main_queue([](std::function<void()> job) { loop.post(std::move(job)); });

    // Hints arrive on stdin as the follower makes them.
    std::thread hints([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty())
                continue;
            std::string joined;
            for (const auto& phrase : json::parse(line)) {
                if (!joined.empty())
                    joined += '\n';
                joined += phrase.get<std::string>();
            }
            vx_speech_set_hints(joined.c_str());
            print({{"t", now_ms()}, {"type", "hints"}});
        }
    });
    hints.detach();

    vx_speech_start("en-US", nullptr, on_event);
    loop.run_until([] { return started || failed; });
    if (failed)
        return 1;
    print({{"t", 0}, {"type", "started"}});
    speech_test::DecoderStages stages;
    const double cpu_before = speech_test::thread_cpu_seconds("speech-capture");

    std::atomic<bool> played = false;
    const FirstSound first_sound(sound);
    std::thread player([&] {
        pa_sample_spec spec{PA_SAMPLE_S16LE, synth_rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = synth_rate / 10 * 2; // 100 ms ahead at most
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int err = 0;
        pa_simple* out = pa_simple_new(nullptr, "voice follow bench", PA_STREAM_PLAYBACK, "speaker",
                                       "reading", &spec, nullptr, &attr, &err);
        if (!out) {
            played = true;
            return;
        }
        const std::size_t chunk = synth_rate / 50;
        for (std::size_t at = 0; at < sound.size(); at += chunk) {
            pa_simple_write(out, sound.data() + at, std::min(chunk, sound.size() - at) * 2, &err);
        }
        pa_simple_drain(out, &err);
        pa_simple_free(out);
        played = true;
    });
    loop.run_until([&] { return played.load(); });
    if (!origin_ns) {
        std::fprintf(stderr, "the microphone never heard the reading\n");
        player.join();
        return 1;
    }
    const auto tail_end = Clock::now() + std::chrono::seconds(2);
    loop.run_until([&] { return Clock::now() > tail_end; });
    player.join();
    const double cpu = speech_test::thread_cpu_seconds("speech-capture") - cpu_before;
    vx_speech_stop([] { stopped = true; });
    loop.run_until([] { return stopped.load(); });
    print({{"t", now_ms()},
           {"type", "cost"},
           {"cpu_s", cpu},
           {"audio_s", static_cast<double>(sound.size()) / synth_rate},
           {"passes", stages.seconds()}});
    print({{"t", now_ms()}, {"type", "done"}});
    std::fflush(stdout);
    speechmac::set_main_queue(nullptr);
    return 0; // the hints reader, still waiting on stdin, ends with the process
}

// Decodes a 16 kHz file as fast as it can, once for each file of hints (one phrase a line), and
// prints the text and the times taken: for tuning the decoder without a sound server.
int decode(const std::string& in_path, const std::vector<std::string>& hint_files) {
    std::ifstream in(in_path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> sound(bytes.size() / 2);
    std::memcpy(sound.data(), bytes.data(), sound.size() * 2);
    auto ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::string error;
    auto start = Clock::now();
    auto lease = speechmac::DecoderLease::take(error);
    if (!lease) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << json{{"load_ms", ms(Clock::now() - start)}}.dump() << std::endl;
    auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    for (const auto& file : hint_files) {
        std::vector<std::string> hints;
        std::ifstream h(file);
        for (std::string line; std::getline(h, line);)
            if (!line.empty())
                hints.push_back(line);
        speech_test::DecoderStages stages;
        auto began = Clock::now();
        lease->use_hints(hints);
        const double cpu_began = cpu_now();
        auto built = Clock::now();
        lease->start_utterance();
        for (std::size_t at = 0; at < sound.size(); at += 1024)
            lease->process(std::span<const std::int16_t>(
                sound.data() + at, std::min<std::size_t>(1024, sound.size() - at)));
        std::string text;
        for (auto& w : lease->end_utterance())
            text += (text.empty() ? "" : " ") + w.text;
        std::cout << json{{"hints", file},
                          {"text", text},
                          {"hints_ms", ms(built - began)},
                          {"decode_ms", ms(Clock::now() - built)},
                          {"decode_cpu_s", cpu_now() - cpu_began},
                          {"passes", stages.seconds()},
                          {"audio_ms", sound.size() / 16}}
                         .dump()
                  << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "synth")
        return synth(std::stoi(args[1]), args[2]);
    if (args.size() == 2 && args[0] == "listen")
        return listen(args[1]);
    if (args.size() >= 2 && args[0] == "decode")
        return decode(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    std::cerr << "usage: voice_follow_host synth WPM OUT.raw | listen IN.raw | decode IN16K.raw "
                 "[HINTS.txt...]\n";
    return 2;
}
