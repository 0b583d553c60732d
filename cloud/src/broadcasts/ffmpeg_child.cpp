/*
 * Runs one child process over pipes and gathers what it says. start makes the pipes, spawns the
 * program and starts one reader thread for its standard error and, on request, another for its
 * standard output. write and send_file then push bytes into its input from the caller's thread,
 * while the readers fill lines_ and output_ under lines_mutex_ and raise connected. finish closes
 * the input, reaps the process and joins the readers, in that order, because the readers end only
 * when the process's ends of the pipes are closed.
 */
#include "broadcasts/ffmpeg_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace cloud {

namespace {

using namespace std::chrono_literals;

// Calls `line` with each whole line read from `fd` until it closes; closes it.
template <typename F> void read_lines(int fd, F&& line) {
    // Holds the unfinished end of a read until its newline comes: "ab\ncd" and then "e\n" give
    // "ab" and "cde". Text still without a newline when the pipe closes is dropped.
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            line(std::move(text));
        }
    }
    ::close(fd);
}

} // namespace

bool FfmpegChild::start(const std::string& program, const std::vector<std::string>& args,
                        bool keep_output) {
    // A process that dies while it is being fed must end the write with an error, not the
    // service with a signal.
    static std::once_flag pipe_signal;
    // The setting holds for the whole process, so once is enough. A broken pipe then shows up as a
    // failed write or sendfile.
    std::call_once(pipe_signal, [] { ::signal(SIGPIPE, SIG_IGN); });
    int in[2], err[2], out[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other children. A stray copy of the input's
    // write end would keep ffmpeg from ever seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    if (keep_output && ::pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], err[0], err[1]})
            ::close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 don't carry close-on-exec, so the child keeps just these standard
    // streams.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (keep_output)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawnp returns the error number itself instead of setting errno, hence
    // strerror(failed) below.
    const int failed =
        ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent must drop its copies of the child's ends: holding err[1] or out[1] would leave a
    // reader waiting for ever, and holding in[0] would keep writes from failing after the child
    // has died.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);
    if (keep_output)
        ::close(out[1]);
    if (failed != 0) {
        // Keeps running() false and stops finish from waiting for a process that never existed.
        pid_ = -1;
        ::close(in[1]);
        ::close(err[0]);
        if (keep_output)
            ::close(out[0]);
        add_line("Couldn't start ffmpeg: " + std::string(std::strerror(failed)));
        return false;
    }
    input_ = in[1];
    // The thread takes over the descriptor; read_lines closes it at the end of the stream.
    reader_ = std::thread([this, fd = err[0]] { read_messages(fd); });
    if (keep_output)
        output_reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
    return true;
}

void FfmpegChild::add_line(std::string line) {
    std::lock_guard lock(lines_mutex_);
    lines_.push_back(std::move(line));
    if (lines_.size() > 3)
        lines_.pop_front();
}

std::string FfmpegChild::last_lines() {
    std::lock_guard lock(lines_mutex_);
    std::string out;
    for (const auto& l : lines_)
        out += (out.empty() ? "" : "\n") + l;
    return out.empty() ? "ffmpeg stopped unexpectedly." : out;
}

std::vector<std::string> FfmpegChild::take_output() {
    std::lock_guard lock(lines_mutex_);
    // Leaves an empty list behind, so each line is handed out once.
    return std::exchange(output_, {});
}

void FfmpegChild::read_messages(int fd) {
    read_lines(fd, [this](std::string line) {
        // Progress comes as key=value lines mixed with the messages. A total_size such as 4096
        // sets connected, while 0 or N/A means nothing has been written yet. Other lines with an
        // '=' are dropped, so they don't push real messages out of the three kept.
        if (line.starts_with("total_size=")) {
            if (line != "total_size=0" && line != "total_size=N/A")
                connected = true;
        } else if (!line.empty() && line.find('=') == std::string::npos) {
            add_line(std::move(line));
        }
    });
}

void FfmpegChild::read_output(int fd) {
    read_lines(fd, [this](std::string line) {
        std::lock_guard lock(lines_mutex_);
        output_.push_back(std::move(line));
    });
}

bool FfmpegChild::write(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // A pipe may take only part of the data: if 65536 of 100000 bytes go, the next round offers
    // the other 34464. The call blocks while the pipe is full.
    while (left > 0) {
        const ssize_t n = ::write(input_, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FfmpegChild::send_file(const std::string& path) {
    struct File {
        int fd;
        ~File() {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    // True tells the caller to go on with the next file; false would make the relay start a new
    // process.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        return true;
    off_t at = 0;
    // sendfile moves `at` forward itself, so an interrupted or partial call resumes where it
    // stopped. Bytes added to the file after fstat aren't sent.
    while (at < info.st_size) {
        const ssize_t n = ::sendfile(input_, file.fd, &at, static_cast<std::size_t>(info.st_size - at));
        if (n < 0 && errno == EINTR)
            continue;
        // The process stopped reading (false), or the file shrank under us: nothing more to send.
        if (n <= 0)
            return n == 0;
    }
    return true;
}

void FfmpegChild::finish(bool kill_first, std::chrono::seconds grace) {
    // The end of input lets ffmpeg write out what it holds and exit by itself. The -1 lets finish
    // run again, as the destructor does after an explicit call.
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ > 0) {
        if (kill_first)
            ::kill(pid_, SIGKILL);
        const auto until = std::chrono::steady_clock::now() + grace;
        int status = 0;
        // Zero means the process is still running. With a grace of 10 s it is polled every 20 ms
        // and killed after that time; with the default of 0 the first round that finds it running
        // kills it.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            status = 0;
            if (std::chrono::steady_clock::now() >= until)
                ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(20ms);
        }
        exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Once reaped, the number may be given to another process, so it must not be signalled
        // again.
        pid_ = -1;
    }
    // After these joins no thread touches the object, and last_lines and take_output see all that
    // was read.
    if (reader_.joinable())
        reader_.join();
    if (output_reader_.joinable())
        output_reader_.join();
}

} // namespace cloud
