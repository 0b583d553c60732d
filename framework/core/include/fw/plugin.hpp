// A plugin: a named set of commands with an optional set-up, page scripts and hooks.
#pragma once

#include "fw/ipc.hpp"
#include "fw/window.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class App;

// Where a command runs: on the main loop, as a task on a worker, or on the blocking pool.
enum class RunOn { main, task, blocking };

struct Command {
    RunOn run_on = RunOn::main;
    // Answers through the responder, now or later, from any thread.
    std::function<void(App&, const Request&, Responder)> handler;

    // A command that answers at once with its result.
    static Command sync(RunOn run_on, std::function<Reply(App&, const Request&)> fn);
};

using Commands = std::map<std::string, Command, std::less<>>;

struct Plugin {
    std::string name{};
    Commands commands{};
    std::function<Result<void>(App&)> setup{};
    std::vector<std::string> page_scripts{};                   // run in every page before its own
    std::function<bool(std::string_view url)> on_navigation{}; // false keeps the page where it is
    std::function<void(App&, const WindowEvent&)> on_window_event{};
    std::function<void(App&)> on_exit{};
};

} // namespace fw
