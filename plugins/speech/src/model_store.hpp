// The whisper models the program downloads on first use: which one a language needs, whether it is
// here, fetching it (service host first, then the public model hub) with its digest checked as it
// is written, and the two small rules every whisper user shares (language code, threads).
#pragma once

#include "plugins/speech.hpp"
#include "records.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace plugins::speech {

struct ModelRow {
    std::string file;   // "ggml-base.en.bin"
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

const ModelRow& english_model();
const ModelRow& multilingual_model();

// "en" in any case as the primary subtag picks the English-only model; anything else, or no tag,
// the multilingual one.
const ModelRow& model_for(const std::optional<std::string>& language);


using ModelProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

Availability model_availability(const std::filesystem::path& folder,
                                const std::optional<std::string>& language);

// The model's path once it is in the folder: at once when it already is (a present file is
// trusted), else after downloading it. Downloads of one model are serialised: a second caller
// waits for the first and then finds the file. The cancel flag ends a download, or a wait, soon
// after it is set.
fw::Result<std::filesystem::path> ensure_model(const std::filesystem::path& folder,
                                               const ModelRow& model, const ModelSources& sources,
                                               const std::shared_ptr<std::atomic<bool>>& cancel,
                                               const ModelProgress& progress);

inline constexpr const char* download_cancelled = "The speech model download was cancelled.";
inline constexpr const char* download_corrupted =
    "The downloaded speech model was corrupted; try again.";

// Threads for whisper from the processors offered (0 when unknown).
int whisper_threads(unsigned processors);
int whisper_threads();

// The whisper.cpp language code for a tag, or "auto".
std::string whisper_language(const std::optional<std::string>& language);

// The language tag's part before its first "-" or "_".
std::string primary_subtag(const std::string& tag);

} // namespace plugins::speech
