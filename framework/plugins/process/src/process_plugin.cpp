#include "fw/app.hpp"
#include "fw/log.hpp"
#include "fw/own_process.hpp"
#include "fw/plugins/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fw::plugins::process {
namespace {

// The program file that runs now; after an update replaced it, the file now at its path.
Result<std::string> executable() {
    auto found = own_executable();
    if (!found)
        return found.error();
    const std::string exe = found->string();
    if (::access(exe.c_str(), X_OK) != 0)
        return fail("couldn't restart: " + exe + ": " + std::strerror(errno));
    return exe;
}

Result<std::vector<std::string>> start_arguments() {
    auto args = own_arguments();
    if (args.empty())
        return fail("couldn't read the program's arguments");
    return args;
}

} // namespace

Result<void> restart(App& app) {
    auto exe = executable();
    if (!exe)
        return exe.error();
    auto args = start_arguments();
    if (!args)
        return args.error();
    std::vector<char*> argv;
    for (auto& a : *args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    app.run_exit_hooks();
    // Nothing of this run leaks into the next: every descriptor closes on exec, and the new start
    // gets no blocked signals.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(exe->c_str(), argv.data());
    // The hooks have run: the program can only end, as it would have for an exit.
    std::string text = "couldn't restart " + *exe + ": " + std::strerror(errno) + "\n";
    log::error(text);
    (void)!::write(2, text.data(), text.size());
    ::_exit(1);
}

Plugin plugin() {
    Plugin p;
    p.name = "process";
    p.commands["exit"] =
        Command{RunOn::main, [](App& app, const Request& req, Responder respond) {
                    int code = 0;
                    if (req.args().contains("code") && !req.args()["code"].is_null()) {
                        auto c = arg<int>(req, "code");
                        if (!c)
                            return respond(c.error());
                        code = *c;
                    }
                    respond(Body(json(nullptr)));
                    // The backend runs the exit hooks and ends the loop with this status.
                    app.backend().post([&app, code] { app.backend().exit(code); });
                }};
    p.commands["restart"] = Command{RunOn::main, [](App& app, const Request&, Responder respond) {
                                        // Answers only when the restart couldn't begin; the program
                                        // then goes on.
                                        respond(restart(app).error());
                                    }};
    return p;
}

} // namespace fw::plugins::process
