// Writes small whisper.cpp models whose answers are chosen in advance, for tests and benchmarks.
//
// No whisper weights can be fetched on this machine, so the tests make their own. Every block's
// output is zero, so the residual stream holds only the token embedding and the model's answer
// doesn't depend on the sound. The embeddings chain the scripted tokens: each token shares one
// dimension with the token before it and one with the token after it, and the final layer norm
// weights those shared dimensions more heavily further along the chain (a private dimension with
// a negative weight keeps a token from choosing itself), so the greedy decoder walks the chain:
//
//   live (no timestamps): [sot (lang transcribe)] notimestamps w1 … wN eot
//   file (timestamps):    [sot (lang transcribe)] <|0.00|> w1 … wN <|30.00|> eot
//
// Every cross-attention head's query for a word points at the encoder frame of that word's chosen
// time, through a position code in the encoder's positional embedding, so token-level alignment
// finds the chosen times whatever is heard. Weights are 16-bit floats, as in the published files
// (whisper.cpp's convolution needs them so).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plugins::speech::model_writer {

struct ScriptedModel {
    bool multilingual = false;            // 51865 tokens (else the English-only 51864)
    int width = 64;                       // n_audio_state = n_text_state
    int heads = 8;                        // base's 8 heads and 6 layers, so its alignment presets apply
    int layers = 6;
    std::vector<std::string> words;       // each written as one token " word"
    std::vector<double> times;            // where each word's attention points, in seconds
};

// The words' token ids in the vocabulary the writer makes.
int word_token(std::size_t index);

// Fails with a sentence when the model can't hold the script or the file can't be written.
std::string write(const std::filesystem::path& file, const ScriptedModel& model);

} // namespace plugins::speech::model_writer
