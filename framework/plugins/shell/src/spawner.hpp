// Starts child processes from one thread that lives as long as the program, so that each child
// can ask the kernel to kill it when that thread (and so the program) is gone: a child must not
// outlive a program that was killed outright. The kernel ties the parent-death signal to the
// thread that forked, which is why no short-lived worker thread may do it.
#pragma once

#include "fd.hpp"
#include "fw/result.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace fw::plugins::shell {

struct Launch {
    const char* program;
    char* const* argv;
    char* const* envp;
    int stdin_fd, stdout_fd, stderr_fd;
    const char* cwd; // null: this program's working folder
};

class Spawner {
  public:
    Spawner();
    ~Spawner();
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    // The child's process id, or the error number of a failed start (the program missing, ...).
    // The child leads a process group of its own, with default signal handling and no blocked
    // signals, and only descriptors 0, 1 and 2.
    Result<pid_t> start(const Launch& launch);

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace fw::plugins::shell
