#include "fw/gtk/run.hpp"

#include "fw/panic.hpp"
#include "fw/signal_stack.hpp"
#include "fw/start_trace.hpp"
#include "gtk_backend.hpp"

#include <cstdio>
#include <cstdlib>

namespace fw::gtk {
namespace {

void set_default_icon(const RunOptions& o) {
    if (o.icon_size <= 0 ||
        o.icon_rgba.size() < static_cast<std::size_t>(o.icon_size) * o.icon_size * 4)
        return;
    // The pixels stay where they are: the icon refers to them, never copies them.
    auto pixbuf = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(o.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, o.icon_size,
                                 o.icon_size, o.icon_size * 4, nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
}

struct StartState {
    GtkBackend* backend;
    App* app;
};

} // namespace

void run(AppBuilder builder, RunOptions options) {
    // Window places need positions, which only the X11 backend can read (XWayland on Wayland).
    start_mark("run");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        panic("running the application failed: there is no display to show windows on");
    start_mark("gtk");
    set_default_icon(options);

    GtkBackend backend(std::move(options));
    // The app's own identifier names its folders.
    auto paths = AppPaths::resolve(builder.app_info().identifier);
    if (!paths)
        panic("running the application failed: " + paths.error().text());
    auto app = builder.build(backend, *paths);
    backend.attach(*app);
    start_mark("context");

    if (auto r = app->run_setups(); !r)
        panic("running the application failed: " + r.error().text());
    start_mark("plugins");

    // Once the loop runs: the configured windows first, then the application's setup hook.
    StartState start{&backend, app.get()};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<StartState*>(p);
            for (const auto& w : s->app->configured_windows())
                if (auto r = s->backend->create_window(w); !r)
                    panic("running the application failed: " + r.error().text());
            if (auto r = s->app->run_setup_hook(); !r)
                panic(r.error().text());
            return G_SOURCE_REMOVE;
        },
        &start, nullptr);
    // WebKit's JavaScript engine installs fault handlers of its own once it starts, and without
    // the signal stack; they are kept on it so that a stack overflow is still reported.
    g_timeout_add(
        500,
        [](gpointer) -> gboolean {
            run_fault_handlers_on_signal_stack();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    gtk_main();
    // The program ends here, with the exit hooks already run. Threads that still hold the
    // application (the splash watcher, a blocking command) never see it torn down under them.
    std::fflush(nullptr);
    std::_Exit(backend.exit_status());
}

} // namespace fw::gtk
