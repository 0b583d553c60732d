/*
 * Starts an ffmpeg child with the standard streams its role needs, then signals and reaps it
 * through a handle. start_ffmpeg makes the pipes and spawn settings, puts the new pid in a shared
 * handle and gives the parent's pipe ends to the caller. The first successful wait or try_wait
 * stores the result in done_, and kill, both waits and the destructor check it first, since the
 * system may give a reaped pid to another process. The methods take no lock, so threads that share
 * a handle have to take the mutex beside it.
 */
#include "live/ffmpeg_process.hpp"

#include "fw/plugins/shell.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::live {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

fw::Error start_failure(const std::string& cause) {
    return fw::fail("Couldn't start ffmpeg: " + cause);
}

struct Pipe {
    fw::UniqueFd read, write;
};

bool make_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the raw pipe ends; dup2 clears the flag on the
    // copies it gets as descriptors 0 to 2. A child holding the write end of its own input would
    // never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    p.read = fw::UniqueFd(fds[0]);
    p.write = fw::UniqueFd(fds[1]);
    return true;
}

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

ExitResult exit_result(int raw) {
    // Raw 0x0100 gives normal with code 1; raw 9, a death by SIGKILL, gives not normal with code
    // 0.
    return ExitResult{(raw & 0x7f) == 0, (raw >> 8) & 0xff};
}

FfmpegProcess::~FfmpegProcess() {
    // The kill has to come first, as wait blocks until the child ends.
    if (!done_) {
        (void)kill();
        (void)wait();
    }
}

fw::Result<void> FfmpegProcess::kill() {
    if (done_)
        return {};
    // The child leads its own group: end it and anything it started.
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0 && errno != ESRCH)
        return fw::fail(errno_text(errno));
    // done_ stays unset here, so the child still has to be collected by wait or try_wait.
    return {};
}

fw::Result<ExitResult> FfmpegProcess::wait() {
    if (done_)
        return *done_;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_)
            break;
        // A signal handler can interrupt the wait without the child having ended, so it is tried
        // again.
        if (r < 0 && errno == EINTR)
            continue;
        return fw::fail(errno_text(errno));
    }
    done_ = exit_result(status);
    return *done_;
}

fw::Result<std::optional<ExitResult>> FfmpegProcess::try_wait() {
    if (done_)
        return std::optional<ExitResult>(*done_);
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return fw::fail(errno_text(errno));
    // With WNOHANG a 0 means the child hasn't changed state, which is neither a failure nor an
    // exit.
    if (r == 0)
        return std::optional<ExitResult>();
    done_ = exit_result(status);
    return std::optional<ExitResult>(*done_);
}

std::filesystem::path sidecar_program() {
    return fw::plugins::shell::executable_dir() / "velmora-ffmpeg";
}

fw::Result<FfmpegChild> start_ffmpeg(const std::filesystem::path& program, Role role,
                                     const std::vector<std::string>& args, bool piped_input) {
    if (program.empty())
        return start_failure("the program beside this one wasn't found");
    const bool input = role == Role::relay || piped_input;
    Pipe in, out, err;
    if ((input && !make_pipe(in)) || (role == Role::encoder && !make_pipe(out)) || !make_pipe(err))
        return start_failure(errno_text(errno));

    SpawnSetup s;
    if (input)
        posix_spawn_file_actions_adddup2(&s.actions, in.read.get(), 0);
    else
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (role == Role::encoder)
        posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), 1);
    else
        posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), 2);

    // Its own process group, default signal handling and nothing blocked, whatever the thread
    // that starts it has set for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    // An ignored signal stays ignored across exec, so these are put back to their defaults
    // explicitly.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                          POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's own pid its group id, which the negative pid in kill relies on.
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);

    // argv points into these strings, so the store must be complete before the pointers are taken
    // and has to live until the spawn returns.
    std::vector<std::string> argv_store;
    argv_store.reserve(args.size() + 1);
    argv_store.push_back(program.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so r and not errno names the cause.
    const int r = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (r != 0)
        return start_failure(errno_text(r) + " (" + program.string() + ")");

    FfmpegChild child;
    child.handle = std::make_shared<SharedProcess>(pid);
    // The child's ends stay in the local pipes and go with them on return. A write end kept open
    // in this process would keep a reader of the child's errors from seeing end of file.
    child.input = std::move(in.write);
    child.output = std::move(out.read);
    child.errors = std::move(err.read);
    return child;
}

} // namespace velmora::live
