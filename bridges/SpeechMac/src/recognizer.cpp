#include "recognizer.hpp"

#include "decoder.hpp"
#include "main_queue_internal.hpp"
#include "pulse.hpp"

#include <array>
#include <deque>
#include <pthread.h>

namespace speechmac {
namespace {

constexpr std::size_t frames_per_buffer = 1024;
constexpr auto list_timeout = std::chrono::seconds(2);
constexpr auto reopen_delay = std::chrono::milliseconds(250);
// Sound heard while no task is current (between one utterance and the next task) is kept, up to
// about two seconds, so that the next utterance misses none of it.
constexpr std::size_t backlog_limit = 32;

using Buffer = std::array<std::int16_t, frames_per_buffer>;

// The chosen input, or the server's default when no input has that id.
std::optional<InputSource> resolve_device(const std::optional<std::string>& device,
                                          std::string& error) {
    auto inputs = list_inputs(list_timeout);
    if (!inputs) {
        error = "Microphone permission was denied.";
        return std::nullopt;
    }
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

} // namespace

Recognizer::Recognizer(std::optional<std::string> device, Callbacks callbacks)
    : device_(std::move(device)), callbacks_(std::move(callbacks)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

Recognizer::~Recognizer() {
    thread_.request_stop();
    {
        std::lock_guard lock(mic_mutex_);
        if (mic_)
            mic_->interrupt();
    }
    retry_.notify_all();
}

void Recognizer::begin_task(std::uint64_t task, std::vector<std::string> hints) {
    auto next = std::make_shared<const Task>(Task{task, std::move(hints)});
    std::lock_guard lock(task_mutex_);
    task_ = std::move(next);
}

std::shared_ptr<const Recognizer::Task> Recognizer::current_task() {
    std::lock_guard lock(task_mutex_);
    return task_;
}

void Recognizer::report(std::uint64_t task, std::string error) {
    post_main(
        [failed = callbacks_.failed, task, error = std::move(error)] { failed(task, error); });
}

void Recognizer::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "speech-capture");
    std::string error;
    auto decoder = DecoderLease::take(error);
    std::optional<InputSource> input;
    std::unique_ptr<Microphone> mic;
    if (decoder)
        input = resolve_device(device_, error);
    if (input)
        mic = Microphone::open(input->id, input->name, error);
    if (!mic) {
        post_main([opened = callbacks_.opened, error] { opened(error); });
        return;
    }
    auto attach = [&](Microphone* m) {
        std::lock_guard lock(mic_mutex_);
        mic_ = m;
        if (m && stop.stop_requested())
            m->interrupt();
    };
    attach(mic.get());
    post_main([opened = callbacks_.opened] { opened(std::nullopt); });

    std::uint64_t utterance_task = 0; // the task whose utterance the decoder is in, 0 for none
    bool listening = false;           // that utterance is still open
    bool spoke = false;               // it has heard speech
    std::string last_text;
    std::uint64_t reported_task = 0; // one error per task: the next waits for the next task
    std::deque<Buffer> backlog;

    auto fail = [&](std::uint64_t task, std::string message) {
        listening = false;
        if (task == reported_task)
            return;
        reported_task = task;
        report(task, std::move(message));
    };
    auto post_result = [&](std::uint64_t task, Hypothesis h) {
        post_main([result = callbacks_.result, task, h = std::move(h)] { result(task, h); });
    };
    auto decode = [&](const Buffer& buffer) {
        if (!decoder->process(buffer)) {
            fail(utterance_task, "Speech recognition failed to decode the sound.");
            return;
        }
        if (auto text = decoder->hypothesis(); text != last_text) {
            last_text = text;
            post_result(utterance_task, {text, false});
        }
        if (decoder->in_speech()) {
            spoke = true;
        } else if (spoke) { // the speaker paused: the recogniser ends the utterance
            listening = false;
            post_result(utterance_task, {decoder->end_utterance(), true});
        }
    };
    auto feed = [&](const Buffer& buffer) {
        auto task = current_task();
        if (task && task->number != utterance_task) {
            decoder->end_utterance();
            decoder->use_hints(task->hints);
            utterance_task = task->number;
            listening = decoder->start_utterance();
            spoke = false;
            last_text.clear();
            if (!listening) {
                fail(utterance_task, "Speech recognition failed to start listening.");
            } else {
                while (!backlog.empty() && listening) {
                    decode(backlog.front());
                    backlog.pop_front();
                }
            }
        }
        if (!listening) {
            backlog.push_back(buffer);
            if (backlog.size() > backlog_limit)
                backlog.pop_front();
            return;
        }
        decode(buffer);
    };

    Buffer buffer{};
    while (!stop.stop_requested()) {
        switch (mic->read(buffer, error)) {
        case Microphone::Read::ok:
            feed(buffer);
            continue;
        case Microphone::Read::interrupted:
            return;
        case Microphone::Read::failed:
            break;
        }
        // The recording broke (the server went away, the device vanished): report it for the
        // current task and try again, until the main loop gives up or the session stops.
        attach(nullptr);
        mic.reset();
        auto task = current_task();
        fail(task ? task->number : 0, error);
        while (!stop.stop_requested()) {
            std::mutex m;
            std::unique_lock lock(m);
            if (retry_.wait_for(lock, stop, reopen_delay, [] { return false; }) ||
                stop.stop_requested())
                return;
            std::string reason;
            input = resolve_device(device_, reason);
            if (input)
                mic = Microphone::open(input->id, input->name, reason);
            if (mic)
                break;
            // Still the same loss to the user, whatever the reopening ran into.
            task = current_task();
            fail(task ? task->number : 0, error);
        }
        if (!mic)
            return;
        attach(mic.get());
        utterance_task = 0; // a fresh utterance for whatever task is current
        backlog.clear();
    }
}

} // namespace speechmac
