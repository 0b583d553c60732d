#pragma once
// One system ffmpeg run by the broadcasts' background work (relays, the conversion of a browser's
// chunks): fed on its standard input, its progress and last messages read from its standard
// error, and, when asked, the lines it writes on its standard output kept for the owner to take.
// The process is killed and waited for when the object goes.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace cloud {

class FfmpegChild {
  public:
    FfmpegChild() = default;
    ~FfmpegChild() { finish(true); }
    FfmpegChild(const FfmpegChild&) = delete;
    FfmpegChild& operator=(const FfmpegChild&) = delete;

    // Starts `program` with `args` (an argument list, never a shell line). On failure the reason
    // is the last message.
    bool start(const std::string& program, const std::vector<std::string>& args,
               bool keep_output = false);
    // Writes all of `bytes` to the standard input; false when the process no longer reads it.
    bool write(const std::string& bytes);
    // Writes the whole file at `path` to the standard input, the kernel moving the bytes from the
    // file to the pipe (a relay's pieces are most of what the service handles). A file that
    // can't be opened sends nothing; false when the process no longer reads its input.
    bool send_file(const std::string& path);
    // Closes the input and waits for the process, killing it first or after `grace`.
    void finish(bool kill_first, std::chrono::seconds grace = std::chrono::seconds(0));
    // The whole lines written on the standard output since the last call.
    std::vector<std::string> take_output();

    // Its last three messages, or a sentence saying it stopped when it said nothing.
    std::string last_lines();
    void add_line(std::string line);

    // Its progress says it has written bytes (an output that connected).
    std::atomic<bool> connected{false};
    bool exited_cleanly = false;
    bool running() const { return pid_ > 0; }

  private:
    void read_messages(int fd);
    void read_output(int fd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::thread output_reader_;
    std::mutex lines_mutex_;
    std::deque<std::string> lines_;
    std::vector<std::string> output_;
};

} // namespace cloud
