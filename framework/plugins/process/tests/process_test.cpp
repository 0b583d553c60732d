/*
 * Checks how the program ends and restarts through the process plugin. The exit case runs inside
 * the test process against a FakeBackend. The restart cases spawn a separate probe program, wait
 * for it and compare the steps it appended to a marker file. The pid that `run` returns is
 * expected in the lines the probe writes, so a restart under a new pid would fail the comparison.
 */
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/process.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fw;
namespace fs = std::filesystem;

extern char** environ;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "fw-process-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Runs a program to its end; answers its exit status and pid.
std::pair<int, pid_t> run(const fs::path& program, std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return {-1, -1};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, so it can't pass for a clean exit with 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, pid};
}

TEST(Process, ExitAsksTheBackendToEndWithTheCode) {
    // A missing code and a null code both have to end with 0.
    for (auto [args, status] : std::vector<std::pair<json, int>>{
             {json{{"code", 3}}, 3}, {json::object(), 0}, {json{{"code", nullptr}}, 0}}) {
        FakeBackend backend;
        AppBuilder b;
        b.plugin(fw::plugins::process::plugin());
        auto app = b.build(backend, AppPaths{});
        ASSERT_TRUE(app->run_setups().ok());
        std::optional<Reply> reply;
        app->handle(
            Request{.command = "plugin:process|exit", .origin = "app://localhost", .body = args},
            Responder([&](Reply r) { reply = std::move(r); }));
        ASSERT_TRUE(reply && reply->ok()) << "the page is answered before the end";
        EXPECT_EQ(backend.exit_status, -1) << "the end comes from the main loop, after the answer";
        backend.drain();
        EXPECT_EQ(backend.exit_status, status) << args;
    }
}

TEST(Process, RestartRunsTheExitHooksThenStartsAgainInTheSameProcessWithTheSameArguments) {
    TempDir dir;
    auto marker = dir.path / "steps";
    // The marker doesn't exist yet, which is how the probe knows its first run; the second run
    // finds a line there and returns 0 instead of restarting again.
    auto [status, pid] = run(RESTART_PROBE, {marker.string(), "two words", "ünï", ""});
    EXPECT_EQ(status, 0);
    // With pid 412 this is "start 412|two words|ünï|", where the last bar stands for the empty
    // argument.
    const std::string start = "start " + std::to_string(pid) + "|two words|ünï|";
    EXPECT_EQ(lines_of(marker), (std::vector<std::string>{start, "exit hook", start}));
}

TEST(Process, RestartAfterAnUpdateStartsTheNewExecutable) {
    TempDir dir;
    auto probe = dir.path / "probe";
    // The probe renames the update over its own executable, so it has to run from a copy or the
    // built probe would be replaced.
    fs::copy_file(RESTART_PROBE, probe);
    auto update = dir.path / "probe.new";
    // The script drops the marker with `shift` and joins the other arguments with bars. The
    // temporary stream closes at the end of this statement; Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream(update)
        << "#!/bin/sh\nm=\"$1\"; shift; IFS='|'; echo \"updated $$|$*\" >> \"$m\"\n";
    fs::permissions(update, fs::perms::owner_all);
    auto marker = dir.path / "steps";

    auto [status, pid] = run(probe, {marker.string(), "--update", update.string()});
    EXPECT_EQ(status, 0);
    auto steps = lines_of(marker);
    ASSERT_EQ(steps.size(), 3u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[1], "exit hook");
    EXPECT_EQ(steps[2], "updated " + std::to_string(pid) + "|--update|" + update.string());
}

} // namespace
