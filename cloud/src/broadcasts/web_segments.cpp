#include "broadcasts/web_segments.hpp"

#include "broadcasts/broadcasts_store.hpp"
#include "broadcasts/ffmpeg_child.hpp"
#include "broadcasts/relays.hpp"
#include "broadcasts/watch.hpp"
#include "service.hpp"

#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace cloud {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto chunk_poll = 250ms;
// ffmpeg may still be encoding what it was given when its input ends.
constexpr auto drain_grace = 120s;
// Failed runs in a row, none of which made a segment, before the conversion gives up.
constexpr unsigned attempts = 3;

std::chrono::seconds back_off(unsigned failed) { return std::chrono::seconds(1u << std::min(failed, 3u)); }

// Flushes a closed segment to disk, so a crash after it is recorded can't lose its bytes.
bool synced(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The record says why the conversion stopped: each destination still going carries the reason
// (as "failed" when the conversion gave up), and so does the broadcast once it has.
void report(Service& s, const std::string& id, const std::string& error, bool gave_up) {
    BroadcastsStore store(s.database());
    std::lock_guard lock(broadcast_record_mutex());
    auto b = store.find(id);
    if (!b)
        return;
    json list = json::parse(b->destinations);
    for (auto& d : list) {
        const std::string state = d.value("state", "waiting");
        if (state == "ended" || state == "failed")
            continue;
        d["error"] = error;
        if (gave_up)
            d["state"] = "failed";
    }
    b->destinations = list.dump();
    if (gave_up)
        b->failure = error;
    store.save(*b);
}

} // namespace

std::string web_segment_path(Service& s, const std::string& id, std::int64_t seq) {
    return broadcast_folder(s, id) + "/segments/" + std::to_string(seq) + ".ts";
}

std::vector<std::string> web_segment_args(const std::string& input, const std::string& folder) {
    std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:2",
        // The chunks are uploaded bytes: read as WebM only, opening nothing but the pipe.
        "-protocol_whitelist", "pipe,file", "-f", "matroska", "-i", "pipe:0",
        "-map", "0:v:0?", "-map", "0:a:0?"};
    if (input == "web-h264") {
        args.insert(args.end(), {"-c:v", "copy"});
    } else {
        // Key frames on the 2-s marks, so each segment can start on one.
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                                 "-pix_fmt", "yuv420p", "-force_key_frames",
                                 "expr:gte(t,n_forced*2)"});
    }
    args.insert(args.end(),
                {"-c:a", "aac", "-b:a", "128k", "-f", "segment", "-segment_time", "2",
                 "-segment_format", "mpegts", "-reset_timestamps", "0", "-segment_list", "pipe:1",
                 "-segment_list_type", "csv", folder + "/%d.ts"});
    return args;
}

std::int64_t listed_segment(const std::string& line) {
    std::string name = line.substr(0, line.find(','));
    if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (!name.ends_with(".ts"))
        return -1;
    std::int64_t seq = -1;
    const char* end = name.data() + name.size() - 3;
    if (name.size() == 3 || std::from_chars(name.data(), end, seq).ptr != end)
        return -1;
    return seq;
}

void convert_web_broadcast(Service& s, const std::string& ffmpeg, const std::string& id,
                           const std::atomic<bool>& stopping) {
    BroadcastsStore store(s.database());
    auto b = store.find(id);
    if (!b)
        return;
    const std::string work = broadcast_folder(s, id) + "/converting";
    std::error_code ignored;
    fs::create_directories(broadcast_folder(s, id) + "/segments", ignored);
    const auto args = web_segment_args(b->input, work);
    unsigned failed = 0;

    for (;;) {
        // What an earlier run left half-written is made again.
        fs::remove_all(work, ignored);
        fs::create_directories(work, ignored);
        FfmpegChild child;
        // Started with the first chunk: a broadcast that sent none has nothing to convert.
        bool started = false;
        bool made = false;
        // Puts the segments ffmpeg has closed in place; those already kept are dropped.
        auto keep_closed = [&] {
            for (const auto& line : child.take_output()) {
                const std::int64_t seq = listed_segment(line);
                if (seq < 0)
                    continue;
                const std::string from = work + "/" + std::to_string(seq) + ".ts";
                if (store.segment_arrived(id, seq)) {
                    fs::remove(from, ignored);
                    continue;
                }
                std::error_code moved;
                if (!synced(from))
                    continue;
                fs::rename(from, web_segment_path(s, id, seq), moved);
                if (moved)
                    continue;
                store.add_segment(id, seq, s.now());
                made = true;
            }
        };
        std::int64_t next = 0;
        bool fed = false;
        while (!stopping) {
            keep_closed();
            auto now = store.find(id);
            if (!now)
                return;
            auto arrived = store.piece_arrived(id, next);
            const bool input_over = !now->active() || (now->last_seq && next > *now->last_seq);
            if (!arrived && input_over) {
                // What is missing will not come: go on with any later chunk, else it is all in.
                if (auto later = store.piece_after(id, next)) {
                    next = *later;
                    continue;
                }
                fed = true;
                break;
            }
            if (arrived) {
                if (!started && !(started = child.start(ffmpeg, args, true)))
                    break;
                if (!child.send_file(broadcast_piece_path(s, id, next)))
                    break;
                ++next;
                continue;
            }
            std::this_thread::sleep_for(chunk_poll);
        }
        if (stopping) {
            // Whoever runs the broadcast next starts again from the chunks kept.
            child.finish(true);
            return;
        }
        child.finish(!fed, drain_grace);
        keep_closed();
        if (fed && (!started || child.exited_cleanly)) {
            fs::remove_all(work, ignored);
            store.set_conversion(id, {true, ""});
            return;
        }
        if (made)
            failed = 0;
        const std::string error =
            "The stream from the browser couldn't be converted: " + child.last_lines();
        if (++failed >= attempts) {
            store.set_conversion(id, {true, error});
            report(s, id, error, true);
            fs::remove_all(work, ignored);
            return;
        }
        store.set_conversion(id, {false, error});
        report(s, id, error, false);
        const auto until = std::chrono::steady_clock::now() + back_off(failed);
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        if (stopping)
            return;
    }
}

} // namespace cloud
