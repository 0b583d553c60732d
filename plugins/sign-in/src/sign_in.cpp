/*
 * Builds a plugin whose two commands run on the main thread and refuse every call with the same
 * error reply. Its setup stores a SignIn in the application's managed state.
 */
#include "plugins/sign_in.hpp"

#include "fw/app.hpp"

#include <memory>

namespace plugins::sign_in {

std::string error_text(const Error& error) {
    // Unsupported carries no text of its own, so it falls through to the fixed sentence.
    if (const auto* framework = std::get_if<fw::Error>(&error))
        return framework->text();
    return "The sign-in sheet is only in the iPhone and iPad app.";
}

namespace {

fw::Reply refuse(const Error& error) {
    return fw::Reply(fw::Error::message(error_text(error)));
}

} // namespace

fw::Plugin init() {
    fw::Plugin plugin{.name = "sign-in"};
    plugin.commands["start"] =
        fw::Command::sync(fw::RunOn::main, [](fw::App&, const fw::Request&) { return refuse(Unsupported{}); });
    plugin.commands["apple"] =
        fw::Command::sync(fw::RunOn::main, [](fw::App&, const fw::Request&) { return refuse(Unsupported{}); });
    plugin.setup = [](fw::App& app) -> fw::Result<void> {
        app.state().manage(std::make_shared<SignIn>(SignIn{app}));
        return {};
    };
    return plugin;
}

} // namespace plugins::sign_in
