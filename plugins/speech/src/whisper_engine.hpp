// On-device whisper as a live engine: the model from the store, the microphone on "speech-capture",
// and "speech-whisper" turning the growing utterance into partial and final texts.
#pragma once

#include "capture.hpp"
#include "engine.hpp"
#include "model_store.hpp"
#include "segmenter.hpp"
#include "whisper_runtime.hpp"

namespace plugins::speech {

// Decodes a whole utterance with budgets sized to it, so each pass stays cheap.
class Transcriber : public TextSource {
  public:
    Transcriber(WhisperModel model, std::string language, int threads, std::string prompt = {})
        : model_(std::move(model)), language_(std::move(language)), threads_(threads),
          prompt_(std::move(prompt)) {}
    fw::Result<std::string> transcribe(std::span<const float> samples) override;

  private:
    WhisperModel model_;
    std::string language_;
    int threads_;
    std::string prompt_;
};

class WhisperSession : public SpeechSession {
  public:
    WhisperSession(std::thread capture, std::thread recogniser,
                   std::shared_ptr<std::atomic<bool>> stop)
        : capture_(std::move(capture)), recogniser_(std::move(recogniser)), stop_(std::move(stop)) {}
    ~WhisperSession() override { stop(); }
    void stop() override;

  private:
    std::thread capture_, recogniser_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

class WhisperEngine : public Engine {
  public:
    explicit WhisperEngine(ModelSources sources) : sources_(std::move(sources)) {}
    fw::Result<std::unique_ptr<SpeechSession>> start(const StartRequest& request) override;
    fw::Result<Availability> availability(const std::string& language,
                                          const std::filesystem::path& model_folder) override;
    std::vector<InputDevice> input_devices() override;

  private:
    ModelSources sources_;
};

} // namespace plugins::speech
