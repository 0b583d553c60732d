#include "plugins/screen.hpp"

#include "ScreenMac/main_queue.hpp"
#include "commands.hpp"
#include "fw/app.hpp"

namespace plugins::screen {

fw::Plugin init() {
    fw::Plugin plugin;
    plugin.name = "screen";
    plugin.commands = commands();
    plugin.setup = [](fw::App& app) -> fw::Result<void> {
        // The recorder lives on the main loop, where the backend runs our posts.
        screenmac::set_main_queue([&backend = app.backend()](std::function<void()> job) {
            backend.post(std::move(job));
        });
        return {};
    };
    plugin.on_exit = [](fw::App&) {
        screenmac::set_main_queue(nullptr); // the recorder must not post to a loop that is gone
    };
    return plugin;
}

} // namespace plugins::screen
