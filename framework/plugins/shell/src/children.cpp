/*
 * Starts child processes and gives each one a reader thread that passes its output and its end to
 * a ChildSink. `spawn` makes the pipes, has the Spawner fork, records the child in `running_` and
 * starts `read_loop`, which later removes it through `reap`. `kill` and `write_stdin` look a pid
 * up in `running_`. Reaping and killing both hold `mutex_`, so a pid found there can't have been
 * freed and reused. `shutdown` kills the children, silences the reports and then joins the
 * readers.
 */
#include "children.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fw::plugins::shell {

// Shared by `running_`, `readers_`, the reader thread and a write in progress, so it outlives its
// removal from `running_`.
struct Children::Child {
    pid_t pid = -1;
    Fd out, err, pidfd;
    std::mutex in_mutex;
    Fd in; // guarded by in_mutex
    std::unique_ptr<ChildSink> sink;
    bool reaped = false; // guarded by Children::mutex_
    ExitStatus status;
    std::atomic<bool> done{false}; // its reader has finished
};

namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

// An exit with 3 gives code 3 and no signal; an end by SIGKILL gives no code and signal 9.
ExitStatus decode(int status) {
    if (WIFEXITED(status))
        return {WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status))
        return {std::nullopt, WTERMSIG(status)};
    return {};
}

struct Pipe {
    Fd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail("couldn't make a pipe: " + errno_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<std::vector<std::string>> environment(const std::map<std::string, std::string>& extra) {
    // A NUL would cut the entry short, and a '=' in the name would move the border between name
    // and value: "A=B" set to "c" would read as A set to "B=c".
    for (const auto& [key, value] : extra)
        if (key.empty() || key.find('=') != std::string::npos ||
            key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            return fail("invalid environment variable name: " + key);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // An inherited entry is left out when `extra` sets the same name, so the child never gets
        // two values for it. An entry without '=' counts as all name.
        auto key = entry.substr(0, entry.find('='));
        if (!extra.contains(std::string(key)))
            env.emplace_back(entry);
    }
    for (const auto& [key, value] : extra)
        env.push_back(key + "=" + value);
    return env;
}

// The pointers lead into `strings`, which has to stay alive and unchanged until the launch is
// over.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> v;
    for (auto& s : strings)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

void kill_group(pid_t pid) {
    // The group takes the child's helpers too; a child that left its group still goes.
    if (::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

} // namespace

Children::Children() : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Children::~Children() {
    shutdown();
}

Result<int> Children::spawn(const SpawnSpec& spec, std::unique_ptr<ChildSink> sink) {
    const std::string program = spec.program.string();
    // The argument vector holds C strings, so the program would see such an argument cut off at
    // the NUL.
    for (const auto& a : spec.args)
        if (a.find('\0') != std::string::npos)
            return fail("an argument holds a NUL character");
    auto env = environment(spec.env);
    if (!env)
        return env.error();
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in)
        return in.error();
    if (!out)
        return out.error();
    if (!err)
        return err.error();

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers(argv_strings);
    auto envp = pointers(*env);

    auto child = std::make_shared<Child>();
    // If the start fails from here on, the sink is destroyed without a report and the caller
    // learns of it only from the returned error.
    child->sink = std::move(sink);
    // Held from the check of `stopping_` until the child is in `running_`, so `shutdown` either
    // finds the child and kills it or makes this call fail.
    std::lock_guard lock(mutex_);
    if (stopping_)
        return fail("the program is exiting");
    pid_t pid = -1;
    const std::string cwd = spec.cwd ? spec.cwd->string() : std::string();
    auto started = spawner_.start(Launch{.program = program.c_str(),
                                         .argv = argv.data(),
                                         .envp = envp.data(),
                                         .stdin_fd = in->read.get(),
                                         .stdout_fd = out->write.get(),
                                         .stderr_fd = err->write.get(),
                                         .cwd = spec.cwd ? cwd.c_str() : nullptr});
    if (!started)
        return fail("failed to start " + program + ": " + started.error().text());
    pid = *started;
    child->pid = pid;
    // Only this program's ends are kept. The child's ends close when `spawn` returns; a write end
    // left open here would keep the reader from ever seeing end of file.
    child->in = std::move(in->write);
    child->out = std::move(out->read);
    child->err = std::move(err->read);
    ::fcntl(child->out.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(child->err.get(), F_SETFL, O_NONBLOCK);
    // Readable once the child ends, so the reader can reap it while helpers still hold its pipes.
    child->pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    running_.emplace(pid, child);

    // Readers that have finished are joined here, so threads never pile up.
    for (auto it = readers_.begin(); it != readers_.end();) {
        // `done` is the last thing a reader sets and it takes no lock afterwards, so joining it
        // with `mutex_` held can't deadlock.
        if (it->second->done) {
            it->first.join();
            it = readers_.erase(it);
        } else {
            ++it;
        }
    }
    readers_.emplace_back(std::thread([this, child] { read_loop(child); }), child);
    return static_cast<int>(pid);
}

template <typename F> void Children::report(F&& f) {
    // The check and the report share one lock: once `shutdown` has set `quiet_`, no report is
    // under way and none begins. Reports of different children also take turns here, and a sink
    // must not call `shutdown`, which takes the same lock.
    std::lock_guard lock(report_mutex_);
    if (!quiet_)
        f();
}

void Children::reap(Child& c, bool wait) {
    if (wait) {
        // Waits without reaping, so that the pid stays ours until the lock below is held.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
    }
    std::lock_guard lock(mutex_);
    if (c.reaped)
        return;
    int status = 0;
    pid_t r = ::waitpid(c.pid, &status, WNOHANG);
    // Zero means that the child still runs; it stays in `running_` for a later look.
    if (r == 0)
        return;
    if (r == c.pid)
        c.status = decode(status);
    c.reaped = true; // reaped here, or (ECHILD) by someone else
    // Removed under the same lock as the `waitpid` that frees the pid, so `kill` can't find a
    // number the system may already have given away.
    running_.erase(c.pid);
}

void Children::read_loop(const std::shared_ptr<Child>& c) {
    struct Pipe {
        Fd* fd;
        Stream stream;
    };
    Pipe pipes[2] = {{&c->out, Stream::out}, {&c->err, Stream::err}};
    std::string buffer(64 * 1024, '\0');
    bool stopping = false;
    for (;;) {
        bool reaped;
        {
            std::lock_guard lock(mutex_);
            reaped = c->reaped;
        }
        const bool open = c->out || c->err;
        // When exiting, whatever still holds the pipes once the child is gone is not waited for.
        if ((!open || stopping) && reaped)
            break;
        // A child may close both outputs and keep running. With nothing left to read, the reader
        // blocks until the child ends, and the next pass leaves the loop.
        if (!open) {
            reap(*c, true);
            continue;
        }
        // `poll` skips negative descriptors. The pidfd and the stop event stay readable once they
        // fire, so leaving them in would make each later `poll` return at once.
        pollfd fds[4] = {
            {c->out.get(), POLLIN, 0},
            {c->err.get(), POLLIN, 0},
            {reaped ? -1 : c->pidfd.get(), POLLIN, 0},
            {stopping ? -1 : stop_.get(), POLLIN, 0},
        };
        // Without a pidfd the child's end is noticed by looking now and then.
        const int timeout = !reaped && !c->pidfd ? 100 : -1;
        int n = ::poll(fds, 4, timeout);
        if (n < 0 && errno != EINTR) {
            report([&] {
                c->sink->failed("couldn't wait for the child's output: " + errno_text(errno));
            });
            // With both pipes closed the next pass waits for the child's end, so `terminated` is
            // still reported after the failure.
            c->out.reset();
            c->err.reset();
            continue;
        }
        if (fds[3].revents)
            stopping = true;
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, because a hang-up arrives as POLLHUP without being asked for
            // and the read must then find end of file.
            if (!fds[i].revents)
                continue;
            ssize_t got = ::read(pipes[i].fd->get(), buffer.data(), buffer.size());
            if (got > 0) {
                report([&] {
                    c->sink->output(pipes[i].stream,
                                    std::string_view(buffer.data(), static_cast<std::size_t>(got)));
                });
            } else if (got == 0) {
                pipes[i].fd->reset();
                report([&] { c->sink->closed(pipes[i].stream); });
            } else if (errno != EAGAIN && errno != EINTR) {
                // Copied first, since closing the descriptor may change errno.
                const int e = errno;
                pipes[i].fd->reset();
                report(
                    [&] { c->sink->failed("couldn't read the child's output: " + errno_text(e)); });
                report([&] { c->sink->closed(pipes[i].stream); });
            }
        }
        // Output still in the pipes isn't lost by reaping here: the loop goes on until both reach
        // end of file, unless the program is exiting.
        if (!reaped && (fds[2].revents || !c->pidfd || fds[3].revents))
            reap(*c, false);
    }
    {
        std::lock_guard lock(c->in_mutex);
        // A writer that took the child from `running_` just before the reap finds `in` empty and
        // reports that the child has ended.
        c->in.reset();
    }
    report([&] { c->sink->terminated(c->status); });
    c->done = true;
}

Result<void> Children::kill(int pid) {
    std::lock_guard lock(mutex_);
    if (pid <= 0 || !running_.contains(pid))
        return fail("no running child process with pid " + std::to_string(pid) +
                    " was started by this program");
    // Not reaped yet, so the pid (and the group it leads) can't belong to anyone else.
    kill_group(pid);
    return {};
}

bool Children::running(int pid) const {
    std::lock_guard lock(mutex_);
    return running_.contains(pid);
}

Result<void> Children::write_stdin(int pid, std::span<const std::uint8_t> data) {
    // This reference keeps the child alive after `mutex_` is released, so a write that blocks on a
    // full pipe doesn't hold up `spawn`, `kill` or the readers.
    std::shared_ptr<Child> c;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(pid);
        if (it == running_.end())
            return fail("no running child process with pid " + std::to_string(pid) +
                        " was started by this program");
        c = it->second;
    }
    std::lock_guard lock(c->in_mutex);
    if (!c->in)
        return fail("the child process with pid " + std::to_string(pid) + " has ended");

    // A child that closed its input would raise SIGPIPE, which ends a program by default: keep it
    // blocked on this thread and take back any that the writes raised.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Signals of one kind don't queue, so a SIGPIPE that was pending before can't be told from one
    // raised here and is left in place.
    const bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    std::size_t at = 0;
    int error = 0;
    // A pipe may take only part: if 4 of 10 bytes go through, the next round writes the 6 from
    // offset 4. Empty data writes nothing and succeeds.
    while (at < data.size()) {
        ssize_t n = ::write(c->in.get(), data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    if (error == EPIPE && !was_pending) {
        timespec zero{0, 0};
        // Takes the signal without waiting, and before the old mask returns; unblocking first
        // would deliver it.
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error == EPIPE)
        return fail("the child process with pid " + std::to_string(pid) +
                    " no longer reads its input");
    if (error)
        return fail("couldn't write to the child's input: " + errno_text(error));
    return {};
}

void Children::shutdown() {
    std::list<std::pair<std::thread, std::shared_ptr<Child>>> readers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [pid, child] : running_)
            kill_group(pid);
        // Taken out of the member so that the joins below run without `mutex_`, which the readers
        // need to reap. A second call, such as the destructor's, finds no readers left.
        readers.swap(readers_);
    }
    {
        std::lock_guard lock(report_mutex_);
        quiet_ = true;
    }
    const std::uint64_t one = 1;
    // Nobody reads the event's counter, so this single write stays visible to all readers.
    if (stop_)
        (void)!::write(stop_.get(), &one, sizeof one);
    for (auto& [thread, child] : readers)
        thread.join();
}

} // namespace fw::plugins::shell
