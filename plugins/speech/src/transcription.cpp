/*
 * Names, checks and clears the files that carry decoded sound to a transcription, and keeps the
 * cancel flag of the one in progress. What scratch_path names can pass scratch_file once the file
 * exists, since both use the same "transcribe" folder. The flag from begin is shared, so its
 * holder can still read it after the slot has moved on.
 */
#include "transcription.hpp"


#include <chrono>
#include <system_error>

namespace plugins::speech {

fw::Result<std::filesystem::path> scratch_path(const std::filesystem::path& cache_folder) {
    static std::atomic<std::uint64_t> counter = 0;
    const auto folder = cache_folder / "transcribe";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fw::fail(ec.message());
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock before 1970 counts as 0. Calls within one millisecond still differ by the counter:
    // "audio-5-0.f32", then "audio-5-1.f32".
    const auto ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    return folder / ("audio-" + std::to_string(ms) + "-" + std::to_string(counter++) + ".f32");
}

void clear_scratch_folder(const std::filesystem::path& cache_folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache_folder / "transcribe", ec))
        if (entry.is_regular_file(ec))
            std::filesystem::remove(entry.path(), ec);
}

fw::Result<std::filesystem::path> scratch_file(const TranscribeJob& job) {
    std::error_code ec;
    const auto folder = std::filesystem::canonical(job.cache_folder / "transcribe", ec);
    if (ec)
        return fw::fail(ec.message());
    // Links and ".." are resolved here, so a link inside the folder is judged by its target; a
    // missing file fails.
    const auto file = std::filesystem::canonical(job.path, ec);
    if (ec)
        return fw::fail(ec.message());
    if (file.parent_path() != folder)
        return fw::fail("Not a transcription scratch file.");
    return file;
}

std::shared_ptr<std::atomic<bool>> CancelSlot::begin() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    if (flag_)
        *flag_ = true;
    flag_ = flag;
    return flag;
}

void CancelSlot::end(const std::shared_ptr<std::atomic<bool>>& flag) {
    std::lock_guard lock(mutex_);
    // A cancelled transcription may end after its successor began; the comparison keeps the
    // successor's flag in place.
    if (flag_ == flag)
        flag_.reset();
}

void CancelSlot::cancel() {
    std::lock_guard lock(mutex_);
    if (auto flag = std::exchange(flag_, nullptr))
        *flag = true;
}

} // namespace plugins::speech
