/*
 * Gives handlers their JSON arguments and carries their replies back; Command::sync wraps a
 * function that returns its reply as one that responds.
 */
#include "fw/ipc.hpp"

#include "fw/plugin.hpp"

namespace fw {

const json& Request::args() const {
    // Static, so the returned reference outlives the call when the body isn't JSON.
    static const json null_value;
    if (const json* j = std::get_if<json>(&body))
        return *j;
    return null_value;
}

void Responder::operator()(Reply reply) const {
    // The first reply wins; later ones are dropped.
    std::call_once(state_->once, [&] { state_->fn(std::move(reply)); });
}

Command Command::sync(RunOn run_on, std::function<Reply(App&, const Request&)> fn) {
    return Command{run_on, [fn = std::move(fn)](App& app, const Request& req, Responder respond) {
                       respond(fn(app, req));
                   }};
}

} // namespace fw
