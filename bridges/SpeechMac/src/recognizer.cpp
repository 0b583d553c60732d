#include "recognizer.hpp"

#include "decoder.hpp"
#include "main_queue_internal.hpp"
#include "pulse.hpp"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace speechmac {
namespace {

constexpr std::size_t frames_per_buffer = 1024;
constexpr auto list_timeout = std::chrono::seconds(2);
constexpr auto reopen_delay = std::chrono::milliseconds(250);
// Sound heard while no task is current (between one utterance and the next task) is kept, up to
// about two seconds, so that the next utterance misses none of it.
constexpr std::size_t backlog_limit = 32;

constexpr std::size_t samples_per_frame = sample_rate / Decoder::frames_per_second;
// New hints wait until the segment holds this much sound, so a cut has words to settle.
constexpr std::size_t min_cut_samples = sample_rate * 3 / 10;
// Words that end this close to the segment's end may still be growing: they are decoded again.
constexpr int settle_margin_frames = 30;
// Speech without a pause is cut at this length: the words of a finished segment come from the
// decoder's second, more careful pass, and a short segment keeps what a cut decodes again small.
constexpr std::size_t settle_samples = sample_rate * 5 / 2;
// Silence is started afresh at this length.
constexpr std::size_t max_segment_samples = sample_rate * 12;
// With no settled word at a cut, this much of the latest sound goes on into the next segment.
constexpr std::size_t carry_without_words = sample_rate;
// What a new task takes over from the end of the previous one.
constexpr std::size_t task_carry_samples = sample_rate * 3 / 10;

using Buffer = std::array<std::int16_t, frames_per_buffer>;

std::string join(const std::string& a, const std::string& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " " + b;
}

} // namespace

struct Recognizer::Shared {
    std::optional<std::string> device;
    Callbacks callbacks;

    std::mutex mutex;
    std::uint64_t task = 0; // 0 until the first task
    std::vector<std::string> hints;
    std::uint64_t hints_version = 0;
    bool stopping = false;
    Microphone* mic = nullptr; // so a stop can interrupt a waiting read
    std::condition_variable retry;

    std::uint64_t current_task() {
        std::lock_guard lock(mutex);
        return task;
    }
    bool stop_requested() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    void report(std::uint64_t task_number, std::string error) {
        post_main([failed = callbacks.failed, task_number, error = std::move(error)] {
            failed(task_number, error);
        });
    }
    void run();
};

namespace {

// The chosen input, or the server's default when no input has that id.
std::optional<InputSource> resolve_device(const std::optional<std::string>& device,
                                          std::string& error) {
    auto inputs = list_inputs(list_timeout, error);
    if (!inputs)
        return std::nullopt;
    if (inputs->empty()) {
        error = "No microphone input is available.";
        return std::nullopt;
    }
    if (device)
        for (auto& input : *inputs)
            if (input.id == *device)
                return input;
    return InputSource{};
}

// One task's utterance as the decoder hears it, segment by segment.
class Segments {
  public:
    Segments(Decoder& decoder, Recognizer::Shared& shared) : decoder_(decoder), shared_(shared) {}

    // A new utterance for `task`: the text starts empty; the last moment of the segment and the
    // sound heard meanwhile go on into it, so a word begun just now is not lost.
    bool begin(std::uint64_t task, std::vector<std::int16_t> waiting) {
        decoder_.end_utterance();
        std::vector<std::int16_t> carry;
        if (open_ && audio_.size() > task_carry_samples)
            carry.assign(audio_.end() - static_cast<std::ptrdiff_t>(task_carry_samples),
                         audio_.end());
        carry.insert(carry.end(), waiting.begin(), waiting.end());
        task_ = task;
        settled_.clear();
        reported_.clear();
        silent_samples_ = 0;
        pause_posted_ = false;
        return start(std::move(carry));
    }
    bool open() const { return open_; }
    std::uint64_t task() const { return task_; }

    // Decodes a buffer of new sound; false when the decoder failed. Once the reader has been
    // silent for a pause's worth of this sound, with text heard, the main loop hears that the
    // reader paused.
    bool feed(std::span<const std::int16_t> samples) {
        if (!decode(samples))
            return false;
        if (!decoder_.in_speech())
            silent_samples_ += samples.size();
        if (!pause_posted_ && !reported_.empty() && silent_samples_ >= Recognizer::pause_samples) {
            pause_posted_ = true;
            post_main([paused = shared_.callbacks.paused, task = task_] { paused(task); });
        }
        return true;
    }

  private:
    // Decodes sound into the open segment; also the sound a cut replays, which is not new.
    bool decode(std::span<const std::int16_t> samples) {
        const bool was_speaking = decoder_.in_speech();
        audio_.insert(audio_.end(), samples.begin(), samples.end());
        if (!decoder_.process(samples))
            return false;
        if (decoder_.in_speech()) {
            silent_samples_ = 0;
            pause_posted_ = false;
        } else if (was_speaking) {
            // The voice detector lets go only after its tail of silence: the pause began then.
            silent_samples_ =
                static_cast<std::size_t>(decoder_.speech_tail_frames()) * samples_per_frame;
        }
        report(join(settled_, decoder_.hypothesis()));
        if (decoder_.in_speech()) {
            spoke_ = true;
            if (hints_changed() && audio_.size() >= min_cut_samples)
                return cut(true);
            if (audio_.size() >= settle_samples)
                return cut(true);
            return true;
        }
        if (spoke_) // a pause: every word of the segment is settled
            return cut(false);
        // Nothing said yet: new hints start over at once, and long silence starts afresh.
        if (hints_changed() || audio_.size() >= max_segment_samples)
            return cut(true);
        return true;
    }

    bool hints_changed() {
        std::lock_guard lock(shared_.mutex);
        return shared_.hints_version != hints_version_;
    }

    void report(const std::string& text) {
        if (text == reported_)
            return;
        reported_ = text;
        post_main([result = shared_.callbacks.result, task = task_, text] { result(task, text); });
    }

    // Ends the segment; its words settle, up to the last one that surely ended when `margin`.
    bool cut(bool margin) {
        auto words = decoder_.end_utterance();
        const auto frames = static_cast<int>(audio_.size() / samples_per_frame);
        std::size_t keep = words.size();
        if (margin)
            while (keep > 0 && words[keep - 1].end_frame > frames - settle_margin_frames)
                --keep;
        std::string text;
        for (std::size_t i = 0; i < keep; ++i)
            text = join(text, words[i].text);
        settled_ = join(settled_, text);
        std::vector<std::int16_t> carry;
        if (margin) {
            std::size_t from = 0;
            if (keep > 0)
                from = static_cast<std::size_t>(words[keep - 1].end_frame + 1) * samples_per_frame;
            else if (audio_.size() > carry_without_words)
                from = audio_.size() - carry_without_words;
            if (from < audio_.size())
                carry.assign(audio_.begin() + static_cast<std::ptrdiff_t>(from), audio_.end());
        }
        report(join(settled_, ""));
        return start(std::move(carry));
    }

    bool start(std::vector<std::int16_t> carry) {
        std::vector<std::string> hints;
        {
            std::lock_guard lock(shared_.mutex);
            hints = shared_.hints;
            hints_version_ = shared_.hints_version;
        }
        if (hints != applied_) {
            decoder_.use_hints(hints);
            applied_ = std::move(hints);
        }
        audio_.clear();
        spoke_ = false;
        open_ = decoder_.start_utterance();
        if (!open_)
            return false;
        // The sound after the cut, decoded again with the new model; it can't cut again for the
        // same hints, and a pause inside it ends this segment as usual.
        for (std::size_t at = 0; at < carry.size(); at += frames_per_buffer) {
            const auto n = std::min(frames_per_buffer, carry.size() - at);
            if (!decode(std::span<const std::int16_t>(carry.data() + at, n)))
                return false;
            if (!open_)
                return false;
        }
        return true;
    }

    Decoder& decoder_;
    Recognizer::Shared& shared_;
    std::uint64_t task_ = 0;
    std::string settled_;  // the words of the task's finished segments
    std::string reported_; // the text last sent to the main loop
    std::vector<std::int16_t> audio_;
    std::uint64_t hints_version_ = 0;
    std::optional<std::vector<std::string>> applied_; // the hints the decoder listens with
    bool spoke_ = false;
    bool open_ = false;
    // New sound since the reader's voice stopped, the detector's tail included; 0 while speaking.
    std::size_t silent_samples_ = 0;
    bool pause_posted_ = false; // once per task: the next task starts the count afresh
};

} // namespace

Recognizer::Recognizer(std::optional<std::string> device, Callbacks callbacks)
    : shared_(std::make_shared<Shared>()) {
    shared_->device = std::move(device);
    shared_->callbacks = std::move(callbacks);
    std::thread([shared = shared_] { shared->run(); }).detach();
}

Recognizer::~Recognizer() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->mic)
        shared_->mic->interrupt();
    shared_->retry.notify_all();
}

void Recognizer::begin_task(std::uint64_t task) {
    std::lock_guard lock(shared_->mutex);
    shared_->task = task;
}

void Recognizer::set_hints(std::vector<std::string> hints) {
    std::lock_guard lock(shared_->mutex);
    if (hints == shared_->hints)
        return;
    shared_->hints = std::move(hints);
    ++shared_->hints_version;
}

void Recognizer::Shared::run() {
    pthread_setname_np(pthread_self(), "speech-capture");
    std::string error;
    auto decoder = DecoderLease::take(error);
    if (decoder)
        decoder->prepare();
    std::optional<InputSource> input;
    std::unique_ptr<Microphone> mic;
    if (decoder && !stop_requested())
        input = resolve_device(device, error);
    if (input && !stop_requested())
        mic = Microphone::open(input->id, input->name, error);
    if (!mic) {
        post_main([opened = callbacks.opened, error] { opened(error); });
        return;
    }
    // False when a stop came first: the microphone is closed right away.
    auto attach = [&](Microphone* m) {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        this->mic = m;
        return true;
    };
    if (!attach(mic.get()))
        return; // nobody waits for an answer any more
    post_main([opened = callbacks.opened] { opened(std::nullopt); });

    Segments segments(*decoder, *this);
    std::uint64_t reported_task = 0; // one error per task: the next waits for the next task
    std::deque<Buffer> backlog;

    auto fail = [&](std::uint64_t task_number, std::string message) {
        if (task_number == reported_task)
            return;
        reported_task = task_number;
        report(task_number, std::move(message));
    };
    auto feed = [&](const Buffer& buffer) {
        const auto task_number = current_task();
        if (task_number != 0 && task_number != segments.task()) {
            std::vector<std::int16_t> carry;
            for (const auto& b : backlog)
                carry.insert(carry.end(), b.begin(), b.end());
            backlog.clear();
            if (!segments.begin(task_number, std::move(carry)))
                fail(task_number, "Speech recognition failed to start listening.");
        }
        if (!segments.open()) {
            backlog.push_back(buffer);
            if (backlog.size() > backlog_limit)
                backlog.pop_front();
            return;
        }
        if (!segments.feed(buffer))
            fail(segments.task(), "Speech recognition failed to decode the sound.");
    };

    Buffer buffer{};
    while (!stop_requested()) {
        switch (mic->read(buffer, error)) {
        case Microphone::Read::ok:
            feed(buffer);
            continue;
        case Microphone::Read::interrupted:
            attach(nullptr);
            return;
        case Microphone::Read::failed:
            break;
        }
        // The recording broke (the server went away, the device vanished): report it for the
        // current task and try again, until the main loop gives up or the session stops.
        attach(nullptr);
        mic.reset();
        fail(current_task(), error);
        while (!mic) {
            {
                std::unique_lock lock(mutex);
                if (retry.wait_for(lock, reopen_delay, [&] { return stopping; }))
                    return;
            }
            std::string reason;
            input = resolve_device(device, reason);
            if (input && !stop_requested())
                mic = Microphone::open(input->id, input->name, reason);
            if (!mic) // still the same loss to the user, whatever the reopening ran into
                fail(current_task(), error);
        }
        if (!attach(mic.get()))
            return;
        segments.begin(0, {}); // a fresh utterance for whatever task is current
        backlog.clear();
    }
    attach(nullptr);
}

} // namespace speechmac
