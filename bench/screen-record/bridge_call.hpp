// Calling the screen bridge from a benchmark: one request at a time, answered on the GLib main
// loop this thread pumps.
#pragma once

#include "ScreenMac/screen_bridge.h"

#include <chrono>
#include <cstdint>
#include <glib.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace bench_bridge {

struct Answer {
    bool done = false, ok = false;
    std::string text;
};

inline Answer answer;

inline void on_reply(std::uint64_t, std::int32_t ok, const char* message) {
    answer = {true, ok != 0, message ? message : ""};
}

// Runs the main loop for `time`.
inline void pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Sends one request and waits up to a minute for its answer.
inline std::pair<bool, std::string> call(int op, const std::string& request) {
    static std::uint64_t id = 0;
    answer = {};
    vx_screen_call(op, ++id, request.c_str(), on_reply);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answer.done && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {answer.ok, answer.text};
}

// CPU seconds (user and system) of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace bench_bridge
