// Transcribing a whole recording with word times: whisper with token alignment over the scratch
// file the pages decoded, words assembled from tokens, and word times fitted into the stretches
// of the sound that hold speech.
#pragma once

#include "model_store.hpp"
#include "transcription.hpp"

#include <span>

namespace plugins::speech {

struct SpeechSpan {
    double start = 0, end = 0; // seconds, [start, end)
    bool operator==(const SpeechSpan&) const = default;
};

// One text token of a segment, as whisper gave it.
struct TokenPiece {
    std::optional<double> aligned; // the token's alignment time, seconds
    std::string bytes;
    double start = 0, end = 0;
    float probability = 0;
};

// Words of one segment with their alignment times (none when a token had none).
struct SegmentWords {
    std::vector<TranscriptWord> words;
    std::vector<std::optional<double>> aligned;
};
SegmentWords words_of(const std::vector<TokenPiece>& pieces);

std::vector<SpeechSpan> speech_spans(std::span<const float> samples);
// Rewrites the words' times; `aligned` holds each word's alignment start.
void place_words(std::vector<TranscriptWord*>& words, const std::vector<double>& aligned,
                 const std::vector<SpeechSpan>& spans);

const char* filler_prompt(const std::string& code);

// The transcriber the plugin runs, fetching models from these sources.
FileTranscriber whisper_file_transcriber(ModelSources sources);

} // namespace plugins::speech
