// The task runtime: a fixed pool of workers for tasks, and a growing pool for work that waits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace fw {

class Runtime {
  public:
    using Job = std::function<void()>;

    explicit Runtime(std::size_t workers = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a short job on a worker. A job that throws is caught there: tasks never end the program.
    void spawn(Job job);
    // Runs a job that may wait (I/O, a child process, a device) on the blocking pool, which grows
    // as needed so that waiting work never starves the workers.
    void spawn_blocking(Job job);

    std::size_t blocking_threads() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> workers_;
};

} // namespace fw
