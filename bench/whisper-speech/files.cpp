// Whole-file transcription beside whisper-cli, and the opt-in accuracy run with a real model.
#include "file_transcription.hpp"
#include "model_store.hpp"
#include "support.hpp"
#include "transcription.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace plugins::speech;
namespace fs = std::filesystem;

namespace whisper_bench {
namespace {

// Takes two measurements over one path: shell tools turn text or a recording into raw 16 kHz mono
// floats, transcribe hands a copy of them to the program's transcriber, and the result is checked
// or scored. file_transcription times that against whisper-cli and prints the medians. accuracy
// goes ahead only when an environment variable names a model; it compares the words heard with the
// words said and prints a percentage. Both keep their files in the caller's folder, and a failed
// transcription ends the whole process through give_up.
constexpr int rate = 16000;

// Spoken once for the 20 s run and twenty times for the 600 s run. The speech has to last at least
// as long as the cut, since trim only shortens; the closing space keeps the repeats apart.
const char* paragraph =
    "Welcome back to the studio. Today we look at how a short script becomes a finished video. "
    "First, write the words you want to say, then read them aloud once to hear how they flow. "
    "Keep each sentence short, and leave a breath between ideas so the edit has room to cut. "
    "When the camera rolls, look at the lens rather than the screen, and speak a little slower "
    "than feels natural. If a line goes wrong, pause, then start the sentence again from the "
    "top. Later, the transcript shows every take, and removing a word removes its sound. ";

// file_transcription times this whole function, so copying the sound counts towards
// transcribe_file's figure. A failure to get a scratch path comes back as an error, while a failed
// copy throws.
fw::Result<Transcript> transcribe(const FileTranscriber& transcriber, const fs::path& dir,
                                  const fs::path& sound, const fs::path& model_folder,
                                  std::optional<std::string> language) {
    auto scratch = scratch_path(dir / "cache");
    if (!scratch)
        return scratch.error();
    fs::copy_file(sound, *scratch, fs::copy_options::overwrite_existing);
    return transcriber(TranscribeJob{.path = *scratch,
                                     .language = std::move(language),
                                     .keep_fillers = false,
                                     .model_folder = model_folder,
                                     .cache_folder = dir / "cache",
                                     .cancel = std::make_shared<std::atomic<bool>>(false),
                                     .progress = {}});
}

std::size_t word_count(const Transcript& t) {
    std::size_t n = 0;
    for (const auto& s : t.segments)
        n += s.words.size();
    return n;
}

// Being noreturn, it lets callers use a result right after the check. Exiting here also skips the
// removal of the bench's folder at the end of main.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// Lower-case words of letters, digits and apostrophes; everything else separates them.
std::vector<std::string> words_in(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, which would otherwise never be stored: "Don't stop."
    // gives don't and stop.
    for (char c : text + " ") {
        // The cast keeps a byte above 127 from reaching isalnum as a negative value, for which its
        // behaviour is undefined.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    return out;
}

// Substitutions, insertions and deletions that turn `heard` into `said`.
std::size_t word_errors(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
    // Only one row of the edit-distance table is kept: before pass i, row[j] is the cost of
    // matching the first i - 1 said words with the first j heard words. For said "the cat" and
    // heard "the hat sat" the row goes 0 1 2 3, then 1 0 1 2, then 2 1 1 2, and the result is 2:
    // one wrong word and one extra.
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= said.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            // The old row[j] is the diagonal for the next column, so it is saved before being
            // overwritten.
            const std::size_t above = row[j];
            // The three costs, in order: a said word that was missed, an extra heard word, and a
            // match or a wrong word.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

std::string text_of(const Transcript& t) {
    std::string text;
    for (const auto& s : t.segments)
        text += s.text + " ";
    return text;
}

} // namespace

void file_transcription(const fs::path& dir, const fs::path& model, const std::string& whisper_cli,
                        bool quick) {
    const int seconds = quick ? 20 : 600;
    const auto text = dir / "script.txt";
    {
        // The enclosing block closes the file, so the whole script is written out before espeak-ng
        // reads it.
        std::ofstream out(text);
        for (int i = 0; i < (quick ? 1 : 20); ++i)
            out << paragraph;
    }
    // The samples both sides read: 16 kHz mono floats, cut to the length. whisper-cli
    // gets them in a float WAV, so it decodes exactly the values transcribe_file reads.
    const auto sound = dir / "speech.f32", wav = dir / "speech.wav";
    run("espeak-ng -v en-us -s 160 -w " + quoted(dir / "espeak.wav") + " -f " + quoted(text) +
        " && sox " + quoted(dir / "espeak.wav") + " -t f32 -r 16000 -c 1 " + quoted(sound) +
        " trim 0 " + std::to_string(seconds) +
        " && sox -t f32 -r 16000 -c 1 " + quoted(sound) + " -e floating-point -b 32 " + quoted(wav));
    std::error_code ec;
    // At four bytes a sample, 20 s must give 1,280,000 bytes. A missing file fails too, as
    // file_size then returns the largest value.
    if (fs::file_size(sound, ec) != std::uintmax_t(seconds) * rate * 4 || !fs::exists(wav, ec))
        give_up("espeak-ng and sox made no speech for the file transcription");

    const int threads = whisper_threads();
    const auto transcriber = whisper_file_transcriber({});
    const auto out = dir / "cli";
    const std::string cli = whisper_cli + " -m " + quoted(model) + " -f " + quoted(wav) +
                            " -l en -t " + std::to_string(threads) +
                            " -bo 5 -bs 1 -dtw base.en -nfa -ng -ojf -of " + quoted(out) +
                            " >/dev/null 2>&1";
    std::vector<double> ours, theirs;
    std::size_t words = 0;
    // Both sides run in every round, so a slow spell of the machine is less likely to weigh on one
    // alone.
    for (int i = 0; i < (quick ? 1 : 3); ++i) {
        const auto t0 = Clock::now();
        auto t = transcribe(transcriber, dir, sound, model.parent_path(), "en");
        ours.push_back(ms_since(t0));
        if (!t)
            give_up("transcribe_file failed: " + t.error().text());
        if (t->timing != "speech")
            give_up("transcribe_file fitted no word times");
        words = word_count(*t);

        // With the previous round's transcript gone, the check after the run shows that this round
        // wrote one.
        fs::remove(out.string() + ".json", ec);
        const auto t1 = Clock::now();
        run(cli);
        theirs.push_back(ms_since(t1));
        if (fs::file_size(out.string() + ".json", ec) == 0 || ec)
            give_up("whisper-cli wrote no transcript: " + cli);
    }
    std::printf("file transcription of %d s of espeak-ng speech (%s model, %d threads, %zu words):\n",
                seconds, quick ? "narrow" : "base-sized", threads, words);
    std::printf("  transcribe_file median %.0f ms, whisper-cli median %.0f ms, ratio %.2f (goal <= 1.1)\n",
                median(ours), median(theirs), median(ours) / median(theirs));
}

// A named model that is not a file ends the process, but a missing jfk.mp3 only leaves out the
// second figure.
void accuracy(const fs::path& dir, const fs::path& samples_folder) {
    const char* named = std::getenv("VX_WHISPER_ACCURACY_MODEL");
    if (!named || !*named) {
        std::printf("accuracy: skipped (VX_WHISPER_ACCURACY_MODEL names no model file)\n");
        return;
    }
    std::error_code ec;
    // A symlink's relative target is resolved from the link's own folder, so the path is made
    // absolute before it is linked.
    const fs::path real = fs::absolute(named, ec);
    if (!fs::is_regular_file(real, ec))
        give_up(std::string("accuracy: no model file at ") + named);
    // The program finds its model by the published name, so the real file stands in under it.
    // An English-only model is asked for English; a multilingual one detects the language, as a
    // recording with no language set does.
    const bool english = real.filename().string().find(".en.") != std::string::npos;
    const auto folder = dir / "accuracy-models";
    fs::create_directories(folder);
    fs::create_symlink(real, folder / (english ? english_model() : multilingual_model()).file);
    const std::optional<std::string> language =
        english ? std::optional<std::string>("en") : std::nullopt;
    const auto transcriber = whisper_file_transcriber({});

    struct Tally {
        std::size_t said = 0, errors = 0;
        // 7 errors in 70 words give 90. Extra words count as errors, so the figure can fall below
        // zero: 3 errors for 2 words give -50.
        double percent() const { return said ? 100.0 * (1.0 - double(errors) / double(said)) : 0; }
    };
    // Adds to the tally it is given, so the sentences are pooled by word and a long one weighs
    // more than a short one.
    const auto score = [&](const fs::path& sound, const std::string& said, Tally& tally) {
        auto t = transcribe(transcriber, dir, sound, folder, language);
        if (!t)
            give_up("accuracy: " + t.error().text());
        const auto expected = words_in(said);
        tally.said += expected.size();
        tally.errors += word_errors(expected, words_in(text_of(*t)));
    };

    const char* sentences[] = {
        "The quick brown fox jumps over the lazy dog.",
        "Please read the next paragraph slowly and clearly.",
        "The recording starts when you press the red button.",
        "Captions appear under the video while the speaker talks.",
        "She opened the window to let the cool evening air inside.",
        "Every morning the baker sells fresh bread to the village.",
        "A good microphone makes a large difference to the sound.",
        "We will meet again at the station after lunch.",
    };
    Tally spoken;
    const auto sound = dir / "sentence.f32";
    for (const char* sentence : sentences) {
        std::ofstream(dir / "sentence.txt") << sentence;
        run("espeak-ng -v en-us -s 160 -w " + quoted(dir / "sentence.wav") + " -f " +
            quoted(dir / "sentence.txt") + " && sox " + quoted(dir / "sentence.wav") +
            " -t f32 -r 16000 -c 1 " + quoted(sound) + " pad 0.5 0.5");
        score(sound, sentence, spoken);
    }
    std::printf("accuracy of %s: espeak-ng sentences %.1f%% of %zu words\n",
                real.filename().c_str(), spoken.percent(), spoken.said);

    const auto jfk = samples_folder / "jfk.mp3";
    if (!fs::exists(jfk, ec)) {
        std::printf("accuracy: no %s in the whisper tree, its sample skipped\n", jfk.c_str());
        return;
    }
    // Brings the recording to the same raw format as the sentences; -y lets it replace the last
    // sentence's sound.
    run("ffmpeg -v error -y -i " + quoted(jfk) + " -f f32le -ac 1 -ar 16000 " + quoted(sound));
    Tally sample;
    score(sound, "And so, my fellow Americans, ask not what your country can do for you, ask what "
                 "you can do for your country.",
          sample);
    std::printf("accuracy of %s: samples/jfk %.1f%% of %zu words\n", real.filename().c_str(),
                sample.percent(), sample.said);
}

} // namespace whisper_bench
