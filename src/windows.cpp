/*
 * Builds the splash's settings, polls until `main` shows, and reacts to main's destruction and to
 * a second start. Window calls made by the splash's watcher and by the second start go through the
 * backend's `run_sync` or `post`, while `on_main_destroyed` calls the backend directly.
 */
#include "windows.hpp"

#include "fw/plugins/deep_link.hpp"
#include "opened_files.hpp"

#include <thread>

namespace velmora {

fw::WindowConfig splash_window() {
    fw::WindowConfig c;
    c.label = "splash";
    c.page = "splash.html";
    c.title = "Velmora";
    c.width = 360;
    c.height = 240;
    c.resizable = false;
    c.decorations = false;
    c.center = true;
    c.background = fw::Rgba{0, 0, 0, 255};
    return c;
}

void splash_watcher(fw::App& app) {
    using namespace std::chrono;
    auto& backend = app.backend();
    const auto start = steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(milliseconds(50));
        bool done = false;
        // `done` is captured by reference and read right after, so this call has to finish before
        // returning. Without a `main` yet, `done` stays false and polling goes on.
        backend.run_sync([&] {
            if (!backend.has_window("main"))
                return;
            auto visible = backend.is_visible("main");
            done = !visible.ok() || visible.value();
        });
        if (done)
            break;
        // The cast drops fractions: 1.95 s counts as 1 and keeps waiting, so this branch opens
        // from 2 s on.
        if (duration_cast<seconds>(steady_clock::now() - start).count() > 1) {
            backend.post([&backend] {
                if (backend.has_window("main"))
                    (void)backend.show("main");
            });
            break;
        }
    }
    backend.post([&backend] {
        if (backend.has_window("splash"))
            (void)backend.request_close("splash");
    });
}

void on_main_destroyed(fw::App& app, const fw::WindowEvent& event) {
    if (event.label != "main" || event.kind != fw::WindowEventKind::destroyed)
        return;
    auto& backend = app.backend();
    for (const auto& label : backend.window_labels())
        if (label != "main")
            (void)backend.request_close(label);
}

void on_second_instance(fw::App& app, std::vector<std::string> args, std::string cwd) {
    // Links of the program's scheme among the arguments reach the pages as deep links.
    fw::plugins::deep_link::on_urls(app, args);
    // Relative arguments belong to the folder the second copy was started in.
    app.backend().post([&app, args = std::move(args), cwd = std::move(cwd)] {
        auto& b = app.backend();
        if (b.has_window("main")) {
            (void)b.unminimize("main");
            (void)b.show("main");
            (void)b.set_focus("main");
        }
        // Outside the check above, so the arguments are passed on even when `main` doesn't exist.
        open_arguments(app, args, cwd);
    });
}

} // namespace velmora
