#include "model_writer.hpp"

#include "ggml.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

namespace plugins::speech::model_writer {
namespace {

constexpr int audio_ctx = 1500, text_ctx = 448, mels = 80, fft_bins = 201;
constexpr int first_word = 1000;

struct Tokens {
    int eot, sot, transcribe, notimestamps, beg, vocab;
};

Tokens tokens_for(bool multilingual) {
    if (multilingual) // one more language token moves every special token after it by one
        return {50257, 50258, 50359, 50363, 50364, 51865};
    return {50256, 50257, 50358, 50362, 50363, 51864};
}

class File {
  public:
    explicit File(const std::filesystem::path& path) : f_(std::fopen(path.c_str(), "wb")) {}
    ~File() {
        if (f_)
            std::fclose(f_);
    }
    bool open() const { return f_ != nullptr; }
    void bytes(const void* data, std::size_t n) { ok_ = ok_ && std::fwrite(data, 1, n, f_) == n; }
    void i32(std::int32_t v) { bytes(&v, sizeof v); }
    bool close() {
        bool fine = ok_ && std::fflush(f_) == 0;
        fine = std::fclose(std::exchange(f_, nullptr)) == 0 && fine;
        return fine;
    }

    // One tensor: `ne` in ggml's order (fastest first); `at` gives the element at a flat index.
    void tensor(const std::string& name, std::vector<int> ne, bool half,
                const std::function<float(std::size_t)>& at) {
        i32(static_cast<std::int32_t>(ne.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(half ? 1 : 0);
        std::size_t n = 1;
        for (int e : ne) {
            i32(e);
            n *= static_cast<std::size_t>(e);
        }
        bytes(name.data(), name.size());
        constexpr std::size_t chunk = 1 << 16;
        std::vector<float> row(chunk);
        std::vector<ggml_fp16_t> halves(chunk);
        for (std::size_t start = 0; start < n; start += chunk) {
            const std::size_t count = std::min(chunk, n - start);
            for (std::size_t i = 0; i < count; ++i)
                row[i] = at(start + i);
            if (half) {
                ggml_fp32_to_fp16_row(row.data(), halves.data(), static_cast<std::int64_t>(count));
                bytes(halves.data(), count * sizeof(ggml_fp16_t));
            } else {
                bytes(row.data(), count * sizeof(float));
            }
        }
    }

  private:
    std::FILE* f_;
    bool ok_ = true;
};

float zero(std::size_t) {
    return 0.0f;
}
float one(std::size_t) {
    return 1.0f;
}

} // namespace

int word_token(std::size_t index) {
    return first_word + static_cast<int>(index);
}

std::string write(const std::filesystem::path& path, const ScriptedModel& m) {
    const Tokens tok = tokens_for(m.multilingual);
    const int d = m.width;
    const int n_words = static_cast<int>(m.words.size());
    if (n_words == 0 || m.times.size() != m.words.size())
        return "a scripted model needs words, each with a time";
    if (d % m.heads != 0 || d / m.heads < 2)
        return "the width must give each head at least two dimensions";

    // The chain of tokens the decoder walks, as edges in the order of their weight.
    const int ts_end = tok.beg + 1500;
    const int language_en = tok.sot + 1;
    std::vector<std::pair<int, int>> edges;
    if (m.multilingual) {
        edges.push_back({tok.sot, language_en});
        edges.push_back({language_en, tok.transcribe});
        edges.push_back({tok.transcribe, tok.notimestamps});
        edges.push_back({tok.transcribe, tok.beg});
    } else {
        edges.push_back({tok.sot, tok.notimestamps});
        edges.push_back({tok.sot, tok.beg});
    }
    edges.push_back({tok.notimestamps, word_token(0)});
    edges.push_back({tok.beg, word_token(0)});
    for (int i = 0; i + 1 < n_words; ++i)
        edges.push_back({word_token(i), word_token(i + 1)});
    edges.push_back({word_token(n_words - 1), tok.eot}); // without timestamps
    edges.push_back({word_token(n_words - 1), ts_end});   // with them, the closing timestamp wins
    edges.push_back({ts_end, tok.eot});

    // Dimension 0 balances the attention queries; then one per edge, then one per token.
    std::map<int, std::vector<int>> dims_of;      // token → its dimensions
    std::vector<float> gain(static_cast<std::size_t>(d), 1.0f); // the final layer norm's weights
    int next_dim = 1;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const int dim = next_dim++;
        gain[dim] = 10.0f + 4.0f * static_cast<float>(e);
        dims_of[edges[e].first].push_back(dim);
        dims_of[edges[e].second].push_back(dim);
    }
    std::map<int, int> private_dim;
    for (auto& [token, dims] : dims_of) {
        float sum = 0;
        for (int dim : dims)
            sum += gain[dim];
        private_dim[token] = next_dim;
        gain[next_dim] = -(sum + 1.0f);
        dims.push_back(next_dim++);
    }
    if (next_dim > d)
        return "a width of " + std::to_string(d) + " can't hold " + std::to_string(n_words) +
               " words";

    // Where each token's attention points (encoder frames of 20 ms). Alignment enters a token's
    // row halfway between the last frame the token before it holds and the first it holds, so
    // each token is pointed both at its own time (by the last layer's heads) and at just before
    // the next token's time (by the heads of the layers before): the row then starts at its time.
    struct Frames {
        double start, end;
    };
    std::map<int, Frames> frames_of;
    auto frame = [](double seconds) { return std::clamp(seconds / 0.02, 0.0, audio_ctx - 1.0); };
    auto next_time = [&](int i) { return i + 1 < n_words ? m.times[i + 1] : m.times[i] + 0.3; };
    frames_of[tok.notimestamps] = frames_of[tok.beg] = {0.0, frame(m.times[0]) - 2};
    for (int i = 0; i < n_words; ++i)
        frames_of[word_token(i)] = {frame(m.times[i]), frame(next_time(i)) - 2};
    const double angle = std::numbers::pi / audio_ctx;
    // Scores of about 8000 at the chosen frame make each head's attention a narrow peak.
    const double ones = 3.0, sigma = std::sqrt(ones / d - ones * ones / (double(d) * d));
    const double head_dim = static_cast<double>(d / m.heads);
    const double amplitude = 8000.0 * sigma * std::sqrt(head_dim) / std::sqrt(d / 2.0);
    // Query rows 0 and 1 of every head, by input dimension; [0] for the start, [1] for the end.
    struct Steer {
        std::vector<float> cos, sin;
    };
    Steer steer[2];
    for (auto& st : steer)
        st.cos.assign(static_cast<std::size_t>(d), 0.0f), st.sin.assign(static_cast<std::size_t>(d), 0.0f);
    for (auto [token, at] : frames_of) {
        const int dim = private_dim.at(token);
        for (int which = 0; which < 2; ++which) {
            const double f = which == 0 ? at.start : at.end;
            auto& st = steer[which];
            st.cos[dim] = static_cast<float>(amplitude * std::cos(angle * f));
            st.sin[dim] = static_cast<float>(amplitude * std::sin(angle * f));
            // Dimensions a token doesn't have still read a small constant after the layer
            // norm: a balancing column makes their sum vanish.
            st.cos[0] -= st.cos[dim];
            st.sin[0] -= st.sin[dim];
        }
    }

    File f(path);
    if (!f.open())
        return "couldn't create " + path.string();
    f.i32(0x67676d6c);
    for (int v : {tok.vocab, audio_ctx, d, m.heads, m.layers, text_ctx, d, m.heads, m.layers, mels,
                  1})
        f.i32(v);
    f.i32(mels);
    f.i32(fft_bins);
    const std::vector<float> filters(std::size_t(mels) * fft_bins, 0.0f);
    f.bytes(filters.data(), filters.size() * sizeof(float));

    // Our own vocabulary: single bytes, placeholders, and the scripted words.
    f.i32(tok.eot);
    for (int id = 0; id < tok.eot; ++id) {
        std::string text;
        if (id < 256)
            text = std::string(1, static_cast<char>(id));
        else if (id >= first_word && id < first_word + n_words)
            text = " " + m.words[id - first_word];
        else
            text = "<" + std::to_string(id) + ">";
        f.i32(static_cast<std::int32_t>(text.size()));
        f.bytes(text.data(), text.size());
    }

    const bool h = true;
    const std::size_t ud = static_cast<std::size_t>(d);
    // Encoder: silent convolutions, a position code the cross-attention keys read.
    f.tensor("encoder.positional_embedding", {d, audio_ctx}, false, [&](std::size_t i) {
        const std::size_t frame = i / ud, dim = i % ud;
        const double a = angle * static_cast<double>(frame);
        switch (dim) {
        case 0: return float(std::cos(a));
        case 1: return float(std::sin(a));
        case 2: return float(-std::cos(a));
        case 3: return float(-std::sin(a));
        default: return 0.0f;
        }
    });
    f.tensor("encoder.conv1.weight", {3, mels, d}, h, zero);
    f.tensor("encoder.conv1.bias", {1, d}, false, zero);
    f.tensor("encoder.conv2.weight", {3, d, d}, h, zero);
    f.tensor("encoder.conv2.bias", {1, d}, false, zero);
    f.tensor("encoder.ln_post.weight", {d}, false, one);
    f.tensor("encoder.ln_post.bias", {d}, false, zero);

    auto block = [&](const std::string& prefix, bool cross, const Steer& st) {
        f.tensor(prefix + "mlp_ln.weight", {d}, false, one);
        f.tensor(prefix + "mlp_ln.bias", {d}, false, zero);
        f.tensor(prefix + "mlp.0.weight", {d, 4 * d}, h, zero);
        f.tensor(prefix + "mlp.0.bias", {4 * d}, false, zero);
        f.tensor(prefix + "mlp.2.weight", {4 * d, d}, h, zero);
        f.tensor(prefix + "mlp.2.bias", {d}, false, zero);
        for (const char* kind : cross ? std::vector{"attn", "cross_attn"} : std::vector{"attn"}) {
            const std::string p = prefix + kind;
            const bool steer = std::string(kind) == "cross_attn";
            f.tensor(p + "_ln.weight", {d}, false, one);
            f.tensor(p + "_ln.bias", {d}, false, zero);
            f.tensor(p + ".query.weight", {d, d}, h, [&](std::size_t i) {
                if (!steer)
                    return 0.0f;
                const std::size_t out = i / ud, in = i % ud, row = out % std::size_t(head_dim);
                return row == 0 ? st.cos[in] : row == 1 ? st.sin[in] : 0.0f;
            });
            f.tensor(p + ".query.bias", {d}, false, zero);
            f.tensor(p + ".key.weight", {d, d}, h, [&](std::size_t i) {
                if (!steer)
                    return 0.0f;
                const std::size_t out = i / ud, in = i % ud, row = out % std::size_t(head_dim);
                return row == in && row < 2 ? 1.0f : 0.0f;
            });
            f.tensor(p + ".value.weight", {d, d}, h, zero);
            f.tensor(p + ".value.bias", {d}, false, zero);
            f.tensor(p + ".out.weight", {d, d}, h, zero);
            f.tensor(p + ".out.bias", {d}, false, zero);
        }
    };
    for (int l = 0; l < m.layers; ++l)
        block("encoder.blocks." + std::to_string(l) + ".", false, steer[0]);

    f.tensor("decoder.positional_embedding", {d, text_ctx}, false, zero);
    f.tensor("decoder.token_embedding.weight", {d, tok.vocab}, h, [&](std::size_t i) {
        const int token = static_cast<int>(i / ud), dim = static_cast<int>(i % ud);
        auto it = dims_of.find(token);
        if (it == dims_of.end())
            return 0.0f;
        return std::find(it->second.begin(), it->second.end(), dim) != it->second.end() ? 1.0f
                                                                                        : 0.0f;
    });
    f.tensor("decoder.ln.weight", {d}, false, [&](std::size_t i) { return gain[i]; });
    f.tensor("decoder.ln.bias", {d}, false, zero);
    for (int l = 0; l < m.layers; ++l)
        block("decoder.blocks." + std::to_string(l) + ".", true, steer[l + 1 == m.layers ? 0 : 1]);

    if (!f.close())
        return "couldn't write " + path.string();
    return {};
}

} // namespace plugins::speech::model_writer
