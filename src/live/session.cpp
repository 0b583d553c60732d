/*
 * Starts the encoder and the threads that carry its output to the destinations, then reports their
 * progress until all is over. Blocks enter through the input or screen queue, or the encoder reads
 * its own source; its output goes through fan_out to one worker per destination. Workers and
 * readers write into the status in Shared under its mutex, and the status loop copies it out about
 * once a second. That loop owns the worker threads, joins them after the encoder and all
 * destinations have finished, and then calls done.
 */
#include "live/session.hpp"

#include "live/caption_mux.hpp"

#include "live/screen_socket.hpp"
#include "live/session_threads.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace velmora::live {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto status_tick = 250ms;
constexpr auto stop_grace = 10s;

// The pipe is owned by this thread, so returning closes it and the encoder sees the end of its
// input.
void write_input(std::shared_ptr<BlockQueue> input, fw::UniqueFd pipe) {
    block_broken_pipe_signal();
    Block block;
    while (input->receive(block) == BlockQueue::Got::block)
        if (!write_all(pipe.get(), block->data(), block->size()))
            break;
    // Later writes answer that the broadcast has ended.
    input->stop_receiving();
}

void read_encoder_progress(fw::UniqueFd errors, std::shared_ptr<Shared> shared,
                           std::shared_ptr<LastLines> lines) {
    read_lines(errors.get(), [&](std::string_view raw) {
        StderrLine line = classify(raw);
        if (line.kind == StderrLine::Kind::message) {
            lines->add(std::move(line.text));
        } else if (line.kind == StderrLine::Kind::progress) {
            if (line.text == "speed") {
                auto speed = speed_value(line.value);
                std::lock_guard lock(shared->status_mutex);
                shared->status.speed = speed;
            } else if (line.text == "out_time_us") {
                // A time that can't be read leaves the last known seconds in place.
                if (auto seconds = out_time_seconds(line.value)) {
                    std::lock_guard lock(shared->status_mutex);
                    shared->status.seconds = *seconds;
                }
            }
        }
    });
}

// Moved as a whole into its own thread by start; run must reach the joins, since destroying a
// joinable std::thread ends the program.
struct StatusLoop {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<SharedProcess> encoder;
    std::shared_ptr<LastLines> lines;
    std::vector<std::thread> threads; // destination workers, fan-out, progress
    std::function<void(const LiveStatus&)> emit;
    std::function<void()> done;

    void run() {
        const std::size_t count = shared->destinations.size();
        std::vector<std::uint64_t> reported(count, 0);
        auto last_report = Clock::now();
        // Kept across ticks: once the exit is known the process isn't asked again, while the
        // destinations may still need time to finish.
        std::optional<ExitResult> exit;
        for (;;) {
            std::this_thread::sleep_for(status_tick);
            if (!exit) {
                std::lock_guard lock(encoder->mutex);
                auto r = encoder->process.try_wait();
                if (r && *r)
                    exit = **r;
            }
            const bool finished =
                exit && std::all_of(shared->destinations.begin(), shared->destinations.end(),
                                    [](const auto& d) { return d->finished.load(); });
            const auto now = Clock::now();
            // Ordinary reports are at least a second apart, but the last one goes out on the tick
            // that finds everything finished.
            if (!finished && now - last_report < 1s)
                continue;

            LiveStatus copy;
            bool all_failed = false;
            {
                std::lock_guard lock(shared->status_mutex);
                LiveStatus& s = shared->status;
                const double span =
                    std::max(std::chrono::duration<double>(now - last_report).count(), 0.001);
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint64_t delivered = shared->destinations[i]->delivered.load();
                    // Bytes since the last report as kilobits per second: 750,000 bytes over 1 s
                    // give 750,000 * 8 / 1000 = 6000. The lower bound on span keeps the division
                    // from meeting zero.
                    const double kbps =
                        static_cast<double>(delivered - reported[i]) * 8 / 1000 / span;
                    // Clamped first, because casting a double beyond the range of uint32_t is
                    // undefined.
                    s.destinations[i].kbps =
                        static_cast<std::uint32_t>(std::min(kbps, static_cast<double>(UINT32_MAX)));
                    reported[i] = delivered;
                }
                last_report = now;
                const bool any_live =
                    std::any_of(s.destinations.begin(), s.destinations.end(),
                                [](const auto& d) { return d.state == DestState::live; });
                all_failed =
                    std::all_of(s.destinations.begin(), s.destinations.end(),
                                [](const auto& d) { return d.state == DestState::failed; });
                // Only leaves starting, so a destination that drops and reconnects later doesn't
                // change the session's state.
                if (s.state == SessionState::starting && any_live)
                    s.state = SessionState::live;
                if (finished) {
                    // A bad exit counts as a failure only when no stop was under way, since a stop
                    // may kill the encoder. After a stop or a normal exit, the session has failed
                    // only if every destination did.
                    if (!shared->stopping && !(exit->normal && exit->code == 0)) {
                        s.state = SessionState::failed;
                        s.error = lines->joined().value_or("ffmpeg stopped unexpectedly.");
                    } else {
                        s.state = all_failed ? SessionState::failed : SessionState::ended;
                    }
                }
                // The callback gets a copy after the lock is released, so a slow one can't hold up
                // the workers that update the status.
                copy = s;
            }
            emit(copy);
            if (finished)
                break;
            // With nobody left to send to, the encoder is killed. stopping is set first so that
            // its exit isn't reported as an unexpected stop; the final state is still failed,
            // through all_failed.
            if (!shared->stopping && all_failed) {
                shared->stopping = true;
                std::lock_guard lock(encoder->mutex);
                (void)encoder->process.kill();
            }
        }
        // The mutex must not be held here, as a worker may still need it to finish.
        for (auto& t : threads)
            t.join();
        shared->over = true;
        done();
    }
};

} // namespace

// A pipe may take part of a block: if 4,096 of 65,536 bytes go, the loop moves data on and tries
// the other 61,440. A signal before any byte is written just repeats the call; a size of zero
// succeeds without writing.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The mask belongs to the calling thread, so each writing thread has to call this itself before
// its first write.
void block_broken_pipe_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The detached writers hold their own references to these queues, so they outlive the session;
// closing the queues is what tells them that no more blocks will come.
Session::~Session() {
    if (input)
        input->close();
    if (screen)
        screen->close();
}

fw::Result<std::shared_ptr<Session>> start(std::uint32_t number, LivePlan plan,
                                           const Environment& env,
                                           std::optional<std::filesystem::path> socket,
                                           std::function<void()> done) {
    if (plan.destinations.empty())
        return fw::fail("Choose where to stream first.");
    // Only an argument that is exactly {screen} is replaced, not one that merely contains it.
    if (socket)
        for (auto& arg : plan.encoder_args)
            if (arg == "{screen}")
                arg = "unix:" + socket->string();

    auto shared = std::make_shared<Shared>();
    // Every folder is settled before the encoder starts, so a failure here returns with no process
    // to clean up.
    for (auto& d : plan.destinations) {
        auto dest = std::make_unique<Destination>(d);
        if (d.pieces) {
            auto folder = env.pieces_dir(*d.pieces);
            if (!folder)
                return folder.error();
            dest->pieces_folder = std::move(*folder);
        }
        shared->destinations.push_back(std::move(dest));
    }

    auto encoder = start_ffmpeg(env.program, Role::encoder, plan.encoder_args, plan.from_stdin);
    if (!encoder)
        return encoder.error();

    // With captions every destination gets the stream with the captions inside its video.
    std::unique_ptr<StreamFilter> filter;
    if (plan.captions && !plan.captions->cues.empty())
        filter = std::make_unique<CaptionMux>(pages(plan.captions->cues, plan.captions->fps),
                                              plan.captions->fps);

    // Filled before any thread exists, so no lock is needed. The order must match
    // shared->destinations, since workers and the status loop use one index for both lists.
    shared->status.session = number;
    for (const auto& d : plan.destinations) {
        DestinationStatus initial;
        initial.id = d.id;
        shared->status.destinations.push_back(std::move(initial));
    }

    auto session = std::make_shared<Session>();
    session->encoder = encoder->handle;
    session->shared = shared;
    session->reads_file = !plan.from_stdin && !socket;
    auto lines = std::make_shared<LastLines>();

    if (plan.from_stdin) {
        session->input = std::make_shared<BlockQueue>();
        // Detached and not among the loop's threads, so done doesn't wait for this writer; the
        // same holds for the screen feed below.
        std::thread(write_input, session->input, std::move(encoder->input)).detach();
    }
    StatusLoop loop{shared, encoder->handle, lines, {}, env.status, std::move(done)};
    for (std::size_t i = 0; i < shared->destinations.size(); ++i) {
        if (shared->destinations[i]->relay)
            loop.threads.emplace_back(run_relay, shared, i, env.program);
        else
            loop.threads.emplace_back(run_pieces, shared, i, env.piece);
    }
    loop.threads.emplace_back(fan_out, std::move(encoder->output), shared, std::move(filter));
    loop.threads.emplace_back(read_encoder_progress, std::move(encoder->errors), shared, lines);
    // From here the loop owns the worker threads. It holds Shared and the encoder but not the
    // Session, so dropping the Session can still close the queues while the loop runs.
    std::thread([loop = std::move(loop)]() mutable { loop.run(); }).detach();
    if (socket) {
        session->screen = std::make_shared<BlockQueue>();
        std::thread(feed_screen, *socket, session->screen, shared, encoder->handle).detach();
    }
    return session;
}

} // namespace velmora::live
