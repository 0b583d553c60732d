#include "setup.hpp"

#include "config/app_context.hpp"
#include "crash_log/crash_log.hpp"
#include "fw/own_process.hpp"
#include "fw/panic.hpp"
#include "fw/plugins/fs.hpp"
#include "fw/plugins/updater.hpp"
#include "windows.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace velmora {

bool updater_configured(const nlohmann::json& s) {
    if (!s.is_object() || !s.contains("pubkey") || !s["pubkey"].is_string())
        return false;
    const std::string key = s["pubkey"].get<std::string>();
    const bool blank = key.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    return !blank && s.contains("endpoints") && s["endpoints"].is_array() &&
           !s["endpoints"].empty();
}

fw::Result<void> setup(fw::App& app) {
    std::error_code ec;
    std::filesystem::create_directories(app.paths().data, ec);
    if (ec)
        return fw::fail("couldn't create the app data folder " + app.paths().data.string() + ": " +
                        ec.message());

    crash_log::install(app.paths().data / "crash-reports", app.info().version);

    // Writes cut short by a kill leave hidden siblings in the library; they go at the next start.
    app.runtime().spawn_blocking(
        [library = app.paths().data / "library", started = std::chrono::system_clock::now()] {
            fw::plugins::fs::remove_leftovers(library, started);
        });

    // A missing splash is no reason not to start: the watcher still shows `main`.
    (void)app.backend().create_window(splash_window());

    try {
        std::thread(splash_watcher, std::ref(app)).detach();
    } catch (const std::system_error& e) {
        fw::panic(std::string("couldn't start the splash watcher: ") + e.what());
    }

    auto ctx = app.state<const config::AppContext>();
    if (ctx && ctx->plugins.contains("updater") && updater_configured(ctx->plugins["updater"])) {
        // Updates replace the program's own files, in the folder it runs from.
        auto exe = fw::own_executable();
        if (!exe)
            return exe.error();
        return app.add_plugin(
            fw::plugins::updater::plugin(ctx->plugins["updater"], exe->parent_path()));
    }
    return {};
}

} // namespace velmora
