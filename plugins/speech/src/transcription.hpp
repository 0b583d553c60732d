// File transcription's outside: the scratch folder the pages write decoded sound into, and the
// one-at-a-time rule (a new transcription cancels the one in progress).
#pragma once

#include "records.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace plugins::speech {

// A new path in the scratch folder (created with its parents); names never repeat in a run.
fw::Result<std::filesystem::path> scratch_path(const std::filesystem::path& cache_folder);

struct TranscribeJob {
    std::filesystem::path path;
    std::optional<std::string> language;
    bool keep_fillers = false;
    std::filesystem::path model_folder, cache_folder;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(json)> progress; // TranscribeEvents
};

using FileTranscriber = std::function<fw::Result<Transcript>(const TranscribeJob&)>;

// Deletes what earlier runs left in the scratch folder (decodes that failed or were cancelled
// before a transcription read their file); no transcription runs while the plugin starts.
void clear_scratch_folder(const std::filesystem::path& cache_folder);

// The job's file when it lies in the scratch folder (compared in canonical form), else the
// failure: a file anywhere else is never read nor deleted.
fw::Result<std::filesystem::path> scratch_file(const TranscribeJob& job);

// The slot holding the cancel flag of the transcription in progress.
class CancelSlot {
  public:
    // Puts a new flag in the slot, cancelling the flag it replaces.
    std::shared_ptr<std::atomic<bool>> begin();
    // Empties the slot if it still holds this flag.
    void end(const std::shared_ptr<std::atomic<bool>>& flag);
    void cancel();

  private:
    std::mutex mutex_;
    std::shared_ptr<std::atomic<bool>> flag_;
};

} // namespace plugins::speech
