#include "spawner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fw::plugins::shell {
namespace {

// In the child between fork and exec: only calls that are safe there. A failure is written to
// `report` as an error number before the child ends.
[[noreturn]] void give_up(int report, int err) {
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

[[noreturn]] void become_child(const Launch& l, pid_t parent, int report) {
    auto fail = [report](int err) { give_up(report, err); };
    // The child ends with the thread that forked it, which lives as long as the program. A parent
    // that died before this line is caught by the check after it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail(errno);
    if (::getppid() != parent)
        ::_exit(127);
    if (::setpgid(0, 0) != 0)
        fail(errno);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int wanted[3] = {l.stdin_fd, l.stdout_fd, l.stderr_fd};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] == i) {
            if (::fcntl(i, F_SETFD, 0) != 0)
                fail(errno);
        } else if (::dup2(wanted[i], i) != i) {
            fail(errno);
        }
    }
    if (l.cwd && ::chdir(l.cwd) != 0)
        fail(errno);
    // Nothing else of this program's leaks into the child; the report pipe closes on exec.
    if (report > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
    ::execve(l.program, l.argv, l.envp);
    give_up(report, errno);
}

Result<pid_t> fork_child(const Launch& launch) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(std::string("couldn't make a pipe: ") + std::strerror(errno));
    Fd read_end(report[0]), write_end(report[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return fail(std::string("couldn't start a process: ") + std::strerror(errno));
    if (pid == 0)
        become_child(launch, parent, write_end.get());
    write_end.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(read_end.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
        // The child never became the program; it has ended, so take its status now.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(std::string(std::strerror(err)));
    }
    return pid;
}

} // namespace

Spawner::Spawner()
    : thread_([this] {
          std::unique_lock lock(mutex_);
          for (;;) {
              wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
              if (jobs_.empty())
                  return;
              auto job = std::move(jobs_.front());
              jobs_.pop_front();
              lock.unlock();
              job();
              lock.lock();
          }
      }) {}

Spawner::~Spawner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

Result<pid_t> Spawner::start(const Launch& launch) {
    std::packaged_task<Result<pid_t>()> task([&launch] { return fork_child(launch); });
    auto answer = task.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return fail("the program is exiting");
        jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return answer.get();
}

} // namespace fw::plugins::shell
