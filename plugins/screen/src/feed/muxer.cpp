/*
 * Places video and sound on one timeline that starts at the first usable keyframe. Video is
 * written as it arrives; sound is resampled, added into mix_ and written later by flush_audio,
 * either when a video frame moves time on or when enough sound has piled up. Both kinds of block
 * share cluster_, so whichever needs a new cluster opens it for the other too. The state has no
 * lock, so one thread must make the calls.
 */
#include "muxer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace plugins::screen::feed {
namespace {

constexpr std::int64_t rate = 48000;
constexpr std::int64_t kept = 4800;             // 100 ms kept for late sources
constexpr std::int64_t frames_per_ms = 48;
constexpr std::int64_t join_within = 480;       // 10 ms
constexpr std::int64_t far_ahead = 240001;      // more than 5 s

bool fits_16(std::int64_t v) {
    return v >= -32768 && v <= 32767;
}

// Rounds down for negative values too: -1500 by 1000 gives -2, where plain division gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void append(mkv::Bytes& out, const mkv::Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace

mkv::Bytes Muxer::handle(const Packet& packet) {
    mkv::Bytes out;
    if (const auto* frame = std::get_if<VideoFrame>(&packet))
        video(*frame, out);
    else
        sound(std::get<SoundChunk>(packet), out);
    return out;
}

void Muxer::video(const VideoFrame& frame, mkv::Bytes& out) {
    if (!start_) {
        // Everything before the first keyframe with usable parameter sets is dropped, and sound as
        // well, since it needs start_.
        if (!frame.keyframe || frame.sps.size() < 4 || frame.pps.empty())
            return;
        std::vector<mkv::Bytes> tracks{
            mkv::video_track(1, frame.width, frame.height, mkv::avcc(frame.sps, frame.pps))};
        if (sound_)
            tracks.push_back(mkv::audio_track(2, "A_PCM/FLOAT/IEEE", std::nullopt, 48000.0, 2, 32));
        append(out, mkv::header(tracks));
        start_ = frame.pts_us;
    }
    const std::int64_t ms = floor_div(frame.pts_us - *start_, 1000);
    if (cluster_ && ms < last_video_ms_)
        return; // times only move forward
    last_video_ms_ = ms;
    // Must come before the cluster check, because the flush may change cluster_. At 1000 ms it
    // writes sound up to frame 38400 (800 ms); up to 200 ms it writes nothing.
    if (sound_)
        flush_audio((std::max<std::int64_t>(ms, 200) - 200) * 48, out);
    // A block's offset is a signed 16-bit number of milliseconds, so without keyframes a cluster
    // can last at most 32767 ms.
    if (frame.keyframe || !cluster_ || !fits_16(ms - *cluster_)) {
        append(out, mkv::cluster(ms));
        cluster_ = ms;
    }
    append(out, mkv::block(1, static_cast<std::int16_t>(ms - *cluster_), frame.keyframe, frame.data));
}

void Muxer::sound(const SoundChunk& chunk, mkv::Bytes& out) {
    if (!start_ || !sound_ || chunk.channels == 0 || !(chunk.sample_rate > 0))
        return;
    const auto frames = static_cast<std::int64_t>(chunk.samples.size() / chunk.channels);
    if (frames == 0)
        return;
    const double source_rate = chunk.sample_rate;
    // 441 frames at 44100 Hz become 480.
    const std::int64_t n = std::trunc(source_rate) == 48000.0
                               ? frames
                               : std::llround(static_cast<double>(frames) * 48000.0 / source_rate);
    std::vector<float> resampled(static_cast<std::size_t>(n) * 2);
    const std::size_t ch = chunk.channels;
    auto s = [&](std::int64_t k, std::size_t c) { return chunk.samples[k * ch + c]; };
    for (std::int64_t i = 0; i < n; ++i) {
        // Linear interpolation between neighbouring source frames; the last frame is repeated past
        // the end.
        const double p = source_rate * static_cast<double>(i) / 48000.0;
        const std::int64_t k = std::min(static_cast<std::int64_t>(std::floor(p)), frames - 1);
        const std::int64_t k1 = std::min(k + 1, frames - 1);
        const auto f = static_cast<float>(p - static_cast<double>(k));
        // Mono goes to both sides; channels beyond the second are ignored.
        const std::size_t right = ch > 1 ? 1 : 0;
        resampled[i * 2] = (1 - f) * s(k, 0) + f * s(k1, 0);
        resampled[i * 2 + 1] = (1 - f) * s(k, right) + f * s(k1, right);
    }

    std::int64_t pos = std::llround(static_cast<double>(chunk.time_us - *start_) * 48000.0 / 1e6);
    // Each end is tracked separately, so system sound and microphone overlap in the mix instead of
    // queueing behind each other.
    auto& end = chunk.source == 0 ? end_system_ : end_other_;
    // Small timing jitter would cause clicks or gaps, so a chunk less than 480 frames off
    // continues where its source ended.
    if (end && std::llabs(pos - *end) < join_within)
        pos = *end;
    // A far-off timestamp would fill the mix with seconds of silence; such a chunk goes at the end
    // of the mix.
    if (pos - flushed_ >= far_ahead)
        pos = flushed_ + mix_frames();
    end = pos + n;

    // Frames before flushed_ were already written and are cut: position 4700 with flushed_ at 4800
    // loses 100.
    const std::int64_t skip = std::max<std::int64_t>(flushed_ - pos, 0);
    if (skip < n) {
        const auto cover = static_cast<std::size_t>((pos + n - flushed_) * 2);
        if (mix_.size() < cover)
            mix_.resize(cover, 0.0f);
        for (std::int64_t i = skip; i < n; ++i) {
            const auto at = static_cast<std::size_t>((pos + i - flushed_) * 2);
            mix_[at] += resampled[i * 2];
            mix_[at + 1] += resampled[i * 2 + 1];
        }
    }
    // Only whole milliseconds go out, so that every sound block starts at its exact time and
    // the next one always starts at a later millisecond.
    const std::int64_t keep_to = flushed_ + mix_frames() - kept;
    flush_audio(keep_to - keep_to % frames_per_ms, out);
}

void Muxer::flush_audio(std::int64_t position, mkv::Bytes& out) {
    if (position <= flushed_)
        return;
    const std::int64_t m = position - flushed_;
    // Missing sound is written as silence, so the track has no holes.
    if (mix_frames() < m)
        mix_.resize(static_cast<std::size_t>(m * 2), 0.0f);
    // Exact only because callers pass multiples of 48 frames. It may lie before the cluster: 1800
    // in a cluster at 2000 gives -200.
    const std::int64_t t = flushed_ * 1000 / rate;
    if (!cluster_ || !fits_16(t - *cluster_)) {
        append(out, mkv::cluster(t));
        cluster_ = t;
    }
    mkv::Bytes samples(static_cast<std::size_t>(m) * 2 * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(m) * 2; ++i) {
        // Summed sources can exceed full scale, so clamping happens here, after mixing. Samples
        // are little-endian.
        const auto bits = std::bit_cast<std::uint32_t>(std::clamp(mix_[i], -1.0f, 1.0f));
        for (int b = 0; b < 4; ++b)
            samples[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(m * 2));
    append(out, mkv::block(2, static_cast<std::int16_t>(t - *cluster_), true, samples));
    flushed_ = position;
}

} // namespace plugins::screen::feed
