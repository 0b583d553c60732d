#include "broadcasts/ts_times.hpp"

#include "objects.hpp"

#include <mutex>
#include <unordered_map>

namespace cloud {

namespace {

constexpr std::size_t packet = 188;
constexpr std::int64_t wrap = std::int64_t{1} << 33;
// Pieces remembered before the memory is let go and filled again.
constexpr std::size_t remembered = 50'000;

std::int64_t read_pts(const unsigned char* p) {
    return (std::int64_t{p[0] & 0x0E} << 29) | (std::int64_t{p[1]} << 22) |
           (std::int64_t{p[2] & 0xFE} << 14) | (std::int64_t{p[3]} << 7) | (p[4] >> 1);
}

} // namespace

std::int64_t pts_gap(std::int64_t earlier, std::int64_t later) {
    std::int64_t gap = (later - earlier) % wrap;
    if (gap < 0)
        gap += wrap;
    // A gap of more than half the clock is a later time that came first.
    return gap > wrap / 2 ? gap - wrap : gap;
}

std::optional<TsTimes> ts_times(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int main_pid = -1;
    bool main_is_video = false;
    std::optional<TsTimes> out;
    std::int64_t previous = 0;
    for (std::size_t at = 0; at + packet <= bytes.size(); at += packet) {
        const unsigned char* p = data + at;
        if (p[0] != 0x47 || (p[1] & 0x40) == 0) // not synced, or no PES starts here
            continue;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const int adaptation = (p[3] >> 4) & 3;
        std::size_t start = 4;
        if (adaptation == 2 || adaptation == 0)
            continue; // no payload
        if (adaptation == 3)
            start += 1 + p[4];
        if (start + 14 > packet)
            continue;
        const unsigned char* pes = p + start;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
            continue;
        const unsigned stream_id = pes[3];
        const bool video = stream_id >= 0xE0 && stream_id <= 0xEF;
        const bool audio = stream_id >= 0xC0 && stream_id <= 0xDF;
        if ((!video && !audio) || (pes[7] & 0x80) == 0)
            continue;
        // Video leads whenever there is any: a later video PID takes over from audio.
        if (main_pid != pid) {
            if (main_pid >= 0 && (main_is_video || !video))
                continue;
            main_pid = pid;
            main_is_video = video;
            out.reset();
        }
        const std::int64_t pts = read_pts(pes + 9);
        if (!out) {
            out = TsTimes{pts, pts, 0};
            previous = pts;
            continue;
        }
        const std::int64_t offset = pts_gap(out->first, pts);
        if (offset > out->last - out->first)
            out->last = out->first + offset;
        // One frame's length is the smallest step forward between frames as they come: with
        // B-frames they come out of order, and the step into the newest frame spans several.
        const std::int64_t gap = pts_gap(previous, pts);
        if (gap > 0 && (out->step == 0 || gap < out->step))
            out->step = gap;
        previous = pts;
    }
    return out;
}

std::optional<TsTimes> ts_file_times(const std::string& path) {
    static std::mutex lock;
    static std::unordered_map<std::string, std::optional<TsTimes>> known;
    {
        std::lock_guard guard(lock);
        if (auto found = known.find(path); found != known.end())
            return found->second;
    }
    const auto bytes = file_bytes(path);
    if (!bytes)
        return std::nullopt; // not cached: it may arrive later
    auto times = ts_times(*bytes);
    std::lock_guard guard(lock);
    if (known.size() >= remembered)
        known.clear();
    known[path] = times;
    return times;
}

} // namespace cloud
