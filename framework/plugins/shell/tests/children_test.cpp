#include "children.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fw::plugins::shell;

namespace {

struct Quiet : ChildSink {
    void output(Stream, std::string_view) override {}
    void closed(Stream) override {}
    void failed(std::string) override {}
    void terminated(ExitStatus) override {}
};

// A child that prints nothing and never reads its input: nothing it does would let it notice
// that its parent is gone.
SpawnSpec quiet_child() {
    return SpawnSpec{.program = "/bin/sleep", .args = {"30"}, .cwd = {}, .env = {}};
}

} // namespace

// The child is tied to the program, not to the thread that asked for it: a worker thread that
// ends leaves its children running; a program killed outright takes them along.
TEST(Children, ChildrenEndWithAProgramKilledOutrightButOutliveTheThreadThatStartedThem) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); // orphans come to this test to be reaped
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        Children children;
        pid_t child = -1;
        // Started from a thread that ends at once, as a blocking-pool thread would.
        std::thread([&] {
            auto started = children.spawn(quiet_child(), std::make_unique<Quiet>());
            child = started ? *started : -1;
        }).join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool alive = child > 0 && ::kill(child, 0) == 0;
        const pid_t report[2] = {child, alive ? 1 : 0};
        (void)!::write(pids[1], report, sizeof report);
        for (;;)
            ::pause();
    }
    ::close(pids[1]);
    pid_t report[2] = {-1, 0};
    ASSERT_EQ(::read(pids[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(pids[0]);
    ASSERT_GT(report[0], 0);
    EXPECT_EQ(report[1], 1) << "the child ended with the thread that started it";

    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // The orphan is this test's to reap; it must end by itself, killed, within two seconds.
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 200 && reaped == 0; ++i) {
        reaped = ::waitpid(report[0], &status, WNOHANG);
        if (reaped == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped == 0)
        ::kill(report[0], SIGKILL);
    ASSERT_EQ(reaped, report[0]) << "the child outlived the program";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Children, AMissingProgramIsAClearFailure) {
    Children children;
    auto started = children.spawn(SpawnSpec{.program = "/nonexistent/tool", .args = {}, .cwd = {},
                                            .env = {}},
                                  std::make_unique<Quiet>());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text(),
              "failed to start /nonexistent/tool: No such file or directory");
}
