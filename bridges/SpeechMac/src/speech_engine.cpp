#include "speech_engine.hpp"

#include "language.hpp"

namespace speechmac {

SpeechEngine& SpeechEngine::shared() {
    static SpeechEngine engine;
    return engine;
}

std::pair<bool, std::optional<std::string>> SpeechEngine::availability(const std::string& tag) {
    if (!language_supported(tag))
        return {false, "Speech recognition doesn't support " + tag + "."};
    if (!english_model().present())
        return {false, "Speech recognition is temporarily unavailable."};
    return {true, std::nullopt}; // recognition never leaves the device
}

void SpeechEngine::enqueue(std::function<void()> op) {
    ops_.push_back(std::move(op));
    run_ops();
}

void SpeechEngine::run_ops() {
    if (draining_)
        return; // the loop below is already running further up this stack
    draining_ = true;
    while (!busy_ && !ops_.empty()) {
        auto next = std::move(ops_.front());
        ops_.pop_front();
        busy_ = true;
        next(); // calls finish_op, at once or when its answer is in
    }
    draining_ = false;
}

void SpeechEngine::finish_op() {
    busy_ = false;
    run_ops();
}

void SpeechEngine::start(std::string language, std::optional<std::string> device, Emit emit,
                         Completion completion) {
    enqueue([this, language = std::move(language), device = std::move(device),
             emit = std::move(emit), completion = std::move(completion)]() mutable {
        if (running_) { // the running session ends; its pending text goes out as final
            running_ = false;
            flush_utterance();
            teardown();
        }
        begin(language, std::move(device), std::move(emit), std::move(completion));
    });
}

void SpeechEngine::begin(const std::string& language, std::optional<std::string> device, Emit emit,
                         Completion completion) {
    if (auto [available, reason] = availability(language); !available) {
        hints_.clear(); // a failed start ends what they were sent for
        completion(reason);
        finish_op();
        return;
    }
    emit_ = std::move(emit);
    recent_errors_.clear();
    const auto attempt = ++attempt_;
    recognizer_ = std::make_unique<Recognizer>(
        std::move(device),
        Recognizer::Callbacks{
            .opened = [this, attempt, completion = std::move(completion)](
                          std::optional<std::string> error) { opened(attempt, error, completion); },
            .result = [this](std::uint64_t task,
                             std::string text) { handle(task, std::move(text), std::nullopt); },
            .failed = [this](std::uint64_t task,
                             std::string error) { handle(task, std::nullopt, std::move(error)); },
            .paused =
                [this](std::uint64_t task) {
                    if (running_ && task == generation_ && !current_text_.empty()) {
                        flush_utterance();
                        start_task();
                    }
                },
        });
    recognizer_->set_hints(hints_);
}

void SpeechEngine::opened(std::uint64_t attempt, std::optional<std::string> error,
                          Completion completion) {
    if (attempt != attempt_)
        return; // a recogniser that was torn down before it could answer
    if (error) {
        teardown();
        hints_.clear();
        completion(error);
    } else {
        running_ = true;
        start_task();
        completion(std::nullopt);
    }
    finish_op();
}

void SpeechEngine::stop(std::function<void()> done) {
    enqueue([this, done = std::move(done)] {
        if (running_) {
            running_ = false;
            flush_utterance();
            teardown();
            hints_.clear(); // hints belong to the session that was sent them
        }
        done();
        finish_op();
    });
}

void SpeechEngine::set_hints(std::vector<std::string> hints) {
    if (hints.size() > max_hints)
        hints.resize(max_hints);
    hints_ = std::move(hints);
    if (recognizer_)
        recognizer_->set_hints(hints_); // from the next moment of sound, not the next utterance
}

void SpeechEngine::start_task() {
    if (!running_ || !recognizer_)
        return;
    ++generation_;
    recognizer_->begin_task(generation_);
}

void SpeechEngine::handle(std::uint64_t task, std::optional<std::string> text,
                          std::optional<std::string> error) {
    if (!running_ || task != generation_)
        return;
    if (text) {
        // The utterance ends only when the recogniser has heard a long enough pause: its own
        // pauses are too short to be the end of what the reader says.
        if (!text->empty() && *text != current_text_) {
            current_text_ = std::move(*text);
            emit_(Kind::partial, current_text_);
        }
        return;
    }
    if (!current_text_.empty()) { // the utterance ends here; the error is not reported
        flush_utterance();
        start_task();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    while (!recent_errors_.empty() && now - recent_errors_.front() >= error_window)
        recent_errors_.pop_front();
    recent_errors_.push_back(now);
    if (recent_errors_.size() < error_budget) {
        start_task();
        return;
    }
    auto emit = emit_;
    emit(Kind::error, error.value_or(""));
    running_ = false;
    teardown();
    hints_.clear();
    emit(Kind::ended, std::nullopt);
}

void SpeechEngine::flush_utterance() {
    if (current_text_.empty())
        return;
    auto text = std::move(current_text_);
    current_text_.clear();
    if (emit_)
        emit_(Kind::final, text);
}

void SpeechEngine::teardown() {
    recognizer_.reset(); // returns at once; its thread lets go by itself
    current_text_.clear();
    emit_ = nullptr;
    // The hints stay: a start that replaces this session was sent them for the new one.
}

} // namespace speechmac
