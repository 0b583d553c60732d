/*
 * Runs live dictation on two threads: one captures the microphone into a shared buffer, the other
 * drains it through a Segmenter, which calls the Transcriber and emits texts. Starting goes in
 * order through model file, loaded model, microphone and recogniser, and a failure at one step
 * ends the start there. Both threads share one stop flag, and the session joins them before it
 * goes away.
 */
#include "whisper_engine.hpp"

#include <pthread.h>
#include <whisper.h>

#include <algorithm>

namespace plugins::speech {
namespace {

using Clock = std::chrono::steady_clock;

// Joins every segment's text; invalid UTF-8 is left for the pages' decoder to replace.
std::string segments_text(whisper_context* ctx, whisper_state* state) {
    std::string text;
    for (int s = 0; s < whisper_full_n_segments_from_state(state); ++s)
        text += whisper_full_get_segment_text_from_state(state, s);
    (void)ctx;
    return text;
}

// Owns the transcriber for the life of the thread, so whisper's state is used from here alone. A
// failed tick is reported to the page and the loop carries on with the next samples.
void recognise(std::unique_ptr<Transcriber> transcriber, std::shared_ptr<SampleBuffer> buffer,
               Emitter emit, std::shared_ptr<std::atomic<bool>> stop) {
    pthread_setname_np(pthread_self(), "speech-whisper");
    Segmenter segmenter;
    auto take = [&] {
        std::vector<float> fresh;
        std::lock_guard lock(buffer->mutex);
        // Swapping leaves the shared buffer empty and holds its lock only briefly, never during
        // recognition.
        fresh.swap(buffer->samples);
        return fresh;
    };
    auto next = Clock::now();
    while (!stop->load()) {
        // Sleep in short steps, so a stop never waits for a long pacing interval.
        while (Clock::now() < next && !stop->load())
            std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(),
                                                                  std::chrono::milliseconds(20)));
        if (stop->load())
            break;
        const auto t0 = Clock::now();
        if (auto ticked = segmenter.tick(take(), *transcriber, emit); !ticked && emit && *emit)
            (*emit)(speech_event::error(ticked.error().text()));
        const auto spent = Clock::now() - t0;
        // Passes start at least 150 ms apart, and slow ones leave a third of the time free: a 400
        // ms pass puts the next start at 600 ms, so 200 ms stay idle.
        next = t0 + std::max<Clock::duration>(std::chrono::milliseconds(150), spent * 3 / 2);
    }
    // Samples that arrived since the last pass go in first, so that flush ends the utterance with
    // them included.
    if (segmenter.tick(take(), *transcriber, emit))
        (void)segmenter.flush(*transcriber, emit);
}

} // namespace

fw::Result<std::string> Transcriber::transcribe(std::span<const float> samples) {
    const double d = static_cast<double>(samples.size()) / 16000.0;
    auto p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = language_.c_str();
    p.n_threads = threads_;
    // The same growing utterance is decoded again and again, so text from an earlier pass must not
    // steer the next one.
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = true;
    p.print_progress = p.print_realtime = p.print_timestamps = p.print_special = false;
    // Budgets follow the length d in seconds: 3 s gives 25 tokens and an audio context of 300. At
    // 1 s the context would be 200 and is raised to 256; 1500 is whisper's full 30-second window.
    p.max_tokens = static_cast<int>(d * 5) + 10;
    p.audio_ctx = std::clamp(static_cast<int>(d * 50) + 150, 256, 1500);
    p.suppress_blank = true;
    // Without a temperature step whisper doesn't retry a poor decode, which bounds the time of a
    // pass.
    p.temperature_inc = 0.0f;
    if (!prompt_.empty())
        p.initial_prompt = prompt_.c_str();
    const int rc = whisper_full_with_state(model_.context.get(), model_.state.get(), p,
                                           samples.data(), static_cast<int>(samples.size()));
    if (rc != 0)
        return fw::fail("Whisper failed: " +
                        last_whisper_error(("error " + std::to_string(rc)).c_str()));
    return clean_text(segments_text(model_.context.get(), model_.state.get()));
}

// Can be called twice, as the destructor does after an explicit stop: joined threads are no longer
// joinable and are skipped.
void WhisperSession::stop() {
    stop_->store(true);
    if (capture_.joinable())
        capture_.join();
    if (recogniser_.joinable())
        recogniser_.join();
}

fw::Result<std::unique_ptr<SpeechSession>> WhisperEngine::start(const StartRequest& request) {
    const auto emit = request.emit;
    auto path = ensure_model(request.model_folder, model_for(request.language), sources_,
                             request.cancelled, [&](std::uint64_t done, std::uint64_t total) {
                                 if (emit && *emit)
                                     (*emit)(speech_event::model_progress(done, total));
                             });
    if (!path)
        return path.error();
    auto model = load_whisper(*path);
    if (!model)
        return model.error();
    auto transcriber = std::make_unique<Transcriber>(
        std::move(*model), whisper_language(request.language), whisper_threads());

    auto buffer = std::make_shared<SampleBuffer>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::promise<fw::Result<void>> started;
    auto report = started.get_future();
    std::thread capture = spawn_capture(request.device, buffer, emit, stop, std::move(started));
    // Stands as the result if the capture thread drops its promise unanswered, since get() then
    // throws future_error.
    fw::Result<void> ready = fw::fail("The microphone thread stopped unexpectedly.");
    try {
        ready = report.get();
    } catch (const std::future_error&) {
    }
    if (!ready) {
        stop->store(true);
        // A std::thread destroyed while joinable ends the program, so the failure path joins
        // before it returns.
        capture.join();
        return ready.error();
    }
    std::thread recogniser(recognise, std::move(transcriber), buffer, emit, stop);
    return std::unique_ptr<SpeechSession>(
        std::make_unique<WhisperSession>(std::move(capture), std::move(recogniser), stop));
}

fw::Result<Availability> WhisperEngine::availability(const std::string& language,
                                                     const std::filesystem::path& model_folder) {
    return model_availability(model_folder, language);
}

std::vector<InputDevice> WhisperEngine::input_devices() {
    return list_input_devices();
}

} // namespace plugins::speech
