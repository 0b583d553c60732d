/*
 * Starts, feeds and stops broadcasts through the session table in LiveState, whose mutex guards
 * lookups and changes. live_start lists a new session, live_write and the screen sink queue bytes
 * for it, and live_stop closes its inputs and sees to it that the encoder ends. The entry itself
 * is removed by the callback that live_start hands to the session, not by live_stop.
 */
#include "live/commands.hpp"

#include "live/screen_socket.hpp"

#include <chrono>
#include <thread>

namespace velmora::live {

fw::Result<std::uint32_t> live_start(const std::shared_ptr<LiveState>& state, LivePlan plan,
                                     const CommandEnvironment& env) {
    const std::uint32_t number = state->next_number();
    // Read now because plan is moved into start below.
    const bool screen = plan.screen;
    std::optional<std::filesystem::path> socket;
    if (screen) {
        auto path = screen_socket_path(env.cache, env.runtime, number);
        if (!path)
            return path.error();
        socket = std::move(*path);
    }
    // A weak pointer, so a running session's callback does not keep the application state alive.
    std::weak_ptr<LiveState> weak = state;
    auto started = start(number, std::move(plan), env.session, socket, [weak, number] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->sessions.erase(number);
        }
    });
    if (!started) {
        if (socket)
            remove_screen_socket(*socket);
        return started.error();
    }
    {
        // The callback takes the same mutex. If it ran before this point its erase found nothing,
        // and an entry added now would stay for good.
        std::lock_guard lock(state->mutex);
        // A session can be over before it is listed; then it is not listed at all.
        if (!(*started)->shared->over)
            state->sessions.emplace(number, *started);
    }
    if (screen && env.install_screen_sink)
        env.install_screen_sink(screen_sink(state, number));
    return number;
}

fw::Result<void> live_write(LiveState& state, WriteRequest request) {
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(request.session);
    if (it == state.sessions.end() || !it->second->input || !it->second->input->accepting())
        return fw::fail("That broadcast has ended.");
    // The bytes are moved into a shared read-only block, so queueing them needs no copy.
    auto block = std::make_shared<const std::vector<std::uint8_t>>(std::move(request.bytes));
    if (!it->second->input->send(std::move(block)))
        return fw::fail("That broadcast has ended.");
    return {};
}

void live_stop(LiveState& state, std::uint32_t number) {
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(number);
    if (it == state.sessions.end())
        return;
    Session& session = *it->second;
    // Set before the inputs close, so that the flag is already up when the encoder reacts to the
    // closing.
    session.shared->stopping = true;
    {
        std::lock_guard status(session.shared->status_mutex);
        auto& s = session.shared->status.state;
        // Any other state, such as one that already tells of an end, is left as it is.
        if (s == SessionState::starting || s == SessionState::live)
            s = SessionState::stopping;
    }
    if (session.input) {
        session.input->close();
        // The empty pointer is what makes later writes fail and lets a second stop skip this step.
        session.input.reset();
    }
    if (session.screen) {
        session.screen->close();
        session.screen.reset();
    }
    // Known from the start: after a first stop the input and feed are gone for every kind, and a
    // second stop must still wait for a closing encoder to write the stream's end.
    if (session.reads_file) {
        std::lock_guard handle(session.encoder->mutex);
        (void)session.encoder->process.kill();
    }
    // An encoder that ignores its closed input is ended after a grace time.
    std::thread([encoder = session.encoder] {
        // The thread holds the encoder and not the session, which may be gone by then, and sleeps
        // before it takes the lock so that others can use the process meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::lock_guard handle(encoder->mutex);
        auto exited = encoder->process.try_wait();
        // Kills only if the check worked and reports no exit yet.
        if (exited && !*exited)
            (void)encoder->process.kill();
    }).detach();
}

ScreenSink screen_sink(std::weak_ptr<LiveState> state, std::uint32_t number) {
    return [state = std::move(state), number](std::span<const std::uint8_t> bytes) {
        auto s = state.lock();
        if (!s)
            return;
        // Looked up anew for each run, so runs that arrive after a stop are dropped without an
        // error.
        std::lock_guard lock(s->mutex);
        auto it = s->sessions.find(number);
        if (it == s->sessions.end() || !it->second->screen)
            return;
        it->second->screen->send(
            std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    };
}

} // namespace velmora::live
