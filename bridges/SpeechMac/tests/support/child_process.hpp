// A child process owned by the test: ended and reaped when the object goes.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace speech_test {

class ChildProcess {
  public:
    // argv is taken by value because posix_spawnp wants writable char pointers; they point into
    // these strings, which live until the constructor ends.
    explicit ChildProcess(std::vector<std::string> argv, bool quiet = true) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        // Before the check of rc, so that the throw doesn't leak the actions.
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("couldn't start " + argv[0]);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
    }
    // A copy would signal and reap the same process a second time.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the end; the exit status, or -1 when killed by a signal.
    int wait() {
        // Already reaped: a repeated call answers with the stored status.
        if (pid_ <= 0)
            return status_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the number may go to another process; -1 keeps signal and the destructor
        // from reaching it.
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    void signal(int sig) {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits before the temporary is destroyed, so the program ends by itself and gets no SIGTERM.
// Throws if it can't be started.
inline int run(std::vector<std::string> argv) {
    return ChildProcess(std::move(argv)).wait();
}

} // namespace speech_test
