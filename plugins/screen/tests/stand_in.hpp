// A stand-in for the recorder behind the bridge, for what the real one can't be made to do on
// demand: answer late, or not at all. It keeps every call and answers only when told to (or at
// once, with `answer_now`).
#pragma once

#include "bridge.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace screen_test {

struct StandIn {
    struct Received {
        std::int32_t op;
        std::uint64_t call;
        std::string request;
        vx_screen_reply reply;
    };
    static inline std::mutex mutex;
    static inline std::condition_variable arrived;
    static inline std::vector<Received> received;
    // When set, every call is answered at once with this.
    static inline std::optional<std::pair<bool, std::string>> answer_now;
    static inline std::int32_t is_available = 1;
    static inline int feed_sets = 0;
    static inline bool feed_installed = false;
    static inline vx_screen_video video = nullptr;
    static inline vx_screen_audio audio = nullptr;

    static std::int32_t available() { return is_available; }
    static void call(std::int32_t op, std::uint64_t call, const char* request,
                     vx_screen_reply reply) {
        std::optional<std::pair<bool, std::string>> now;
        {
            std::lock_guard lock(mutex);
            received.push_back({op, call, request, reply});
            now = answer_now;
        }
        arrived.notify_all();
        if (now)
            reply(call, now->first ? 1 : 0, now->second.c_str());
    }
    static void set_feed(vx_screen_video video, vx_screen_audio audio) {
        std::lock_guard lock(mutex);
        ++feed_sets;
        feed_installed = video && audio;
        StandIn::video = video;
        StandIn::audio = audio;
    }

    // Installs the stand-in with these time-outs (one for every operation).
    static void install(std::chrono::milliseconds timeout) {
        std::lock_guard lock(mutex);
        received.clear();
        answer_now.reset();
        is_available = 1;
        feed_sets = 0;
        feed_installed = false;
        plugins::screen::bridge::use_native(plugins::screen::bridge::Native{
            .available = available,
            .call = StandIn::call,
            .set_feed = set_feed,
            .timeouts = {timeout, timeout, timeout, timeout, timeout}});
    }
    static void uninstall() { plugins::screen::bridge::use_native(plugins::screen::bridge::real_native()); }

    static std::size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    static Received at(std::size_t i) {
        std::lock_guard lock(mutex);
        return received.at(i);
    }
    // Waits until the i-th call arrived.
    static bool wait_for_call(std::size_t i, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return received.size() > i; });
    }
};

} // namespace screen_test
