// The child processes this program started: each in its own process group, its output read by a
// thread of its own, reaped as soon as it ends, and killed when the program exits or is killed.
#pragma once

#include "fd.hpp"
#include "spawner.hpp"
#include "fw/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace fw::plugins::shell {

enum class Stream { out, err };

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
};

// What a child's reader reports, in order, on the reader's thread.
class ChildSink {
  public:
    virtual ~ChildSink() = default;
    virtual void output(Stream stream, std::string_view bytes) = 0;
    virtual void closed(Stream stream) = 0; // that pipe reached end of file
    virtual void failed(std::string text) = 0;
    // Last: both pipes are closed and the child is reaped.
    virtual void terminated(ExitStatus status) = 0;
};

struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> args; // after the program's own name
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::string> env; // set on top of this program's environment
};

class Children {
  public:
    Children();
    ~Children();
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Starts the program with its argument vector (no shell); answers its process id.
    Result<int> spawn(const SpawnSpec& spec, std::unique_ptr<ChildSink> sink);
    // Kills a running child and its process group; refuses any other pid.
    Result<void> kill(int pid);
    Result<void> write_stdin(int pid, std::span<const std::uint8_t> data);
    bool running(int pid) const;

    // Kills every child, waits for their readers and reports nothing more. Later spawns fail.
    void shutdown();

  private:
    struct Child;
    void read_loop(const std::shared_ptr<Child>& child);
    void reap(Child& child, bool wait);
    template <typename F> void report(F&& f);

    mutable std::mutex mutex_; // guards running_, readers_, stopping_ and every reap
    std::map<pid_t, std::shared_ptr<Child>> running_; // started and not yet reaped
    std::list<std::pair<std::thread, std::shared_ptr<Child>>> readers_;
    bool stopping_ = false;

    std::mutex report_mutex_;
    bool quiet_ = false;

    Fd stop_; // an eventfd, readable once shutdown began
    Spawner spawner_;
};

} // namespace fw::plugins::shell
