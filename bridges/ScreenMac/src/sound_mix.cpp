/*
 * Sums timed chunks from several sources into one buffer that begins at the first frame not yet
 * taken. Adding turns a chunk's time into a frame position, and taking removes frames from the
 * front and moves that beginning on; a mutex lets both run on different threads.
 */
#include "sound_mix.hpp"

#include <cmath>
#include <cstdlib>

namespace screenmac {

void SoundMix::add(const SoundChunk& chunk) {
    const auto frames = static_cast<std::int64_t>(chunk.samples.size() / 2);
    std::lock_guard lock(mutex_);
    auto pos = static_cast<std::int64_t>(
        std::llround(static_cast<double>(chunk.time_us - origin_us_) * sound_rate / 1e6));
    // Small errors in the timestamps would leave gaps or overlaps between chunks, so a chunk that
    // lands near its source's last end starts exactly there.
    if (auto it = ends_.find(chunk.source); it != ends_.end() && std::llabs(pos - it->second) < 480)
        pos = it->second;
    if (pos - taken_ > 5 * sound_rate) // a clock jump: keep it with the sound already here
        pos = taken_ + static_cast<std::int64_t>(mix_.size() / 2);
    ends_[chunk.source] = pos + frames;
    // Frames before taken_ have already left and are dropped. With taken_ at 1000, a chunk of 480
    // frames at 900 loses its first 100, and the buffer must hold 380 frames, or 760 floats.
    const std::int64_t skip = std::max<std::int64_t>(taken_ - pos, 0);
    if (skip >= frames)
        return;
    const auto needed = static_cast<std::size_t>((pos + frames - taken_) * 2);
    if (mix_.size() < needed)
        mix_.resize(needed, 0.0f);
    for (std::int64_t i = skip; i < frames; ++i) {
        const auto at = static_cast<std::size_t>((pos + i - taken_) * 2);
        mix_[at] += chunk.samples[i * 2];
        mix_[at + 1] += chunk.samples[i * 2 + 1];
    }
}

std::vector<float> SoundMix::take(std::int64_t position) {
    std::lock_guard lock(mutex_);
    std::vector<float> out;
    if (position <= taken_)
        return out;
    const auto count = static_cast<std::size_t>((position - taken_) * 2);
    if (mix_.size() < count)
        mix_.resize(count, 0.0f);
    out.assign(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(count));
    mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(count));
    taken_ = position;
    return out;
}

std::int64_t SoundMix::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

} // namespace screenmac
