// A live session table driven the way the commands drive it, with the statuses it emits kept for
// the test, and the argument lists the pages give the encoder and the relays.
#pragma once

#include "live/commands.hpp"
#include "live/pieces.hpp"
#include "rtmp_server.hpp"

#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace live_test {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::live;
using namespace std::chrono_literals;

// Progress goes to stderr once a second, beside the warnings, which leaves stdout free for the
// stream itself.
inline std::vector<std::string> prefix() {
    return {"-hide_banner", "-loglevel", "warning",       "-nostats",
            "-progress",    "pipe:2",    "-stats_period", "1"};
}

// Joins argument lists in order, which matters because ffmpeg applies options to the next input or
// output named. The left list is taken by value, so the caller's own stays unchanged.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// At 30 frames per second, -g 30 puts key frames at most a second apart.
inline const std::vector<std::string> h264_to_ts = {
    "-c:v", "libx264", "-preset",   "ultrafast", "-tune",          "zerolatency", "-g",    "30",
    "-f",   "mpegts",  "-muxdelay", "0",         "-flush_packets", "1",           "pipe:1"};

// A real-time test picture of `seconds` at 30 frames per second.
inline std::vector<std::string> lavfi_encoder(double seconds, bool realtime = true) {
    std::vector<std::string> input = {
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=" + std::to_string(seconds)};
    // -re is an input option, so it has to stand before -i. Without it the picture is produced as
    // fast as it can be encoded.
    if (realtime)
        input.insert(input.begin(), "-re");
    return prefix() + input + h264_to_ts;
}

// Copies every stream from MPEG-TS on stdin into FLV without encoding again. ffmpeg takes both
// times in microseconds: 2.1 s to analyse the input, 15 s before a stalled read or write fails.
inline std::vector<std::string> relay_args(const std::string& url) {
    std::vector<std::string> args = prefix() + std::vector<std::string>{"-probesize",
                                                                        "5000000",
                                                                        "-analyzeduration",
                                                                        "2100000",
                                                                        "-f",
                                                                        "mpegts",
                                                                        "-i",
                                                                        "pipe:0",
                                                                        "-map",
                                                                        "0",
                                                                        "-c",
                                                                        "copy",
                                                                        "-f",
                                                                        "flv",
                                                                        "-flvflags",
                                                                        "no_duration_filesize",
                                                                        "-rw_timeout",
                                                                        "15000000"};
    // Added before the URL, since options after the last output would not apply to it. A plain
    // rtmp: address doesn't match and gets no TLS option.
    if (url.starts_with("rtmps:"))
        args.insert(args.end(), {"-tls_verify", "1"});
    args.push_back(url);
    return args;
}

inline PlanDestination relay_to(const std::string& id, const std::string& url) {
    return PlanDestination{id, relay_args(url), std::nullopt};
}

// The arguments are passed on as given, so they must already name the input and the output.
inline PlanDestination relay_with(const std::string& id, std::vector<std::string> args) {
    return PlanDestination{id, std::move(args), std::nullopt};
}

inline LivePlan plan(std::vector<std::string> encoder, bool from_stdin,
                     std::vector<PlanDestination> destinations, bool screen = false) {
    return LivePlan{std::move(encoder), from_stdin, std::move(destinations), screen, std::nullopt};
}

// Gives a test its own session table and folder. Statuses arrive through a callback and are kept
// in order for all sessions together; the readers pick out one session by its number.
class Harness {
  public:
    explicit Harness(std::string name)
        : folder(fs::temp_directory_path() /
                 ("velmora-live-" + std::to_string(::getpid()) + "-" + name)) {
        // Clears what an earlier process with the same id may have left. Two live harnesses in one
        // process need different names, or the second wipes the first one's folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Captures this, so the harness must outlive its sessions; the destructor waits for them
        // for that reason.
        env.session.status = [this](const LiveStatus& s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
            changed.notify_all();
        };
        env.session.piece = [](const PieceEvent&) {};
        env.session.pieces_dir = [cache = folder / "cache"](const std::string& n) {
            return pieces_dir(cache, n);
        };
        env.session.program = sidecar_program();
        env.cache = folder / "cache";
    }
    // All sessions are told to stop before the first wait, so they wind down side by side rather
    // than one after another.
    ~Harness() {
        for (auto n : started)
            live_stop(*state, n);
        for (auto n : started)
            wait_over(n, 60s);
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    fw::Result<std::uint32_t> start(LivePlan plan) {
        auto n = live_start(state, std::move(plan), env);
        // Only sessions that did start are recorded for the destructor; a failure goes back to the
        // test.
        if (n)
            started.push_back(*n);
        return n;
    }

    // Every status of the session so far.
    std::vector<LiveStatus> history(std::uint32_t session) {
        std::lock_guard lock(mutex);
        std::vector<LiveStatus> out;
        for (auto& s : statuses)
            if (s.session == session)
                out.push_back(s);
        return out;
    }

    // Waits for a status, after the first `skip` of the session, that satisfies `pred`; the
    // status, or nothing after `timeout`.
    template <typename P>
    std::optional<LiveStatus> wait_for(std::uint32_t session, std::chrono::milliseconds timeout,
                                       P pred, std::size_t skip = 0) {
        std::unique_lock lock(mutex);
        std::optional<LiveStatus> found;
        // Rescans from the beginning at each wake, so a status that came before the call counts
        // too. pred runs with the mutex held and must not call history or wait_for.
        changed.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (auto& s : statuses)
                if (s.session == session && seen++ >= skip && pred(s)) {
                    found = s;
                    return true;
                }
            return false;
        });
        return found;
    }

    // The final status, once the session has left the table.
    std::optional<LiveStatus> wait_over(std::uint32_t session, std::chrono::milliseconds timeout) {
        auto last = wait_for(session, timeout, [](const LiveStatus& s) {
            return s.state == SessionState::ended || s.state == SessionState::failed;
        });
        // The final status can arrive while the session is still in the table, so its removal is
        // polled for up to 2 s more. The status is returned even if the session is still listed
        // then.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (listed(session) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return last;
    }

    bool listed(std::uint32_t session) {
        std::lock_guard lock(state->mutex);
        return state->sessions.contains(session);
    }

    fs::path folder;
    std::shared_ptr<LiveState> state = std::make_shared<LiveState>();
    CommandEnvironment env;
    // Numbers stay here after a session ends; waiting for it again returns quickly because its
    // final status is kept.
    std::vector<std::uint32_t> started;

  private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LiveStatus> statuses;
};

// Valid only while a test is running, as there is no current test info otherwise.
inline std::string test_name() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace live_test
