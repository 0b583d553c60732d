/*
 * Builds tables that map command names to handlers, which turn a page's request into calls on App
 * or its Backend and the outcome into a Reply. Small factories make the repeated handlers:
 * window_op for calls that return nothing, window_call and screen_call for calls answered with
 * JSON, and constant for fixed answers. Window handlers take their target from target_label, and a
 * bad argument or a failed backend call goes back as the error reply. Handlers ask for
 * RunOn::main, except for some automation commands that ask for RunOn::task.
 */
#include "fw/core_plugins.hpp"

#include "fw/app.hpp"
#include "fw/channel.hpp"
#include "fw/panic.hpp"

#include <cstdint>

namespace fw {
namespace {

// The window a call is about: the one named, else the caller's own.
std::string target_label(const Request& req) {
    // A label that is missing or not a string falls back without an error: {"label": 5} sent from
    // window "main" acts on "main".
    const json& a = req.args();
    if (a.is_object() && a.contains("label") && a["label"].is_string())
        return a["label"].get<std::string>();
    return req.webview;
}

// Success has no value to carry, so the page gets JSON null; a failure becomes the error reply.
Reply done(Result<void> r) {
    if (!r)
        return r.error();
    return Body(json(nullptr));
}

// The member pointer is bound when the command is registered and called on the app's backend at
// each request, so one factory serves the operations that need nothing but a label.
Command window_op(Result<void> (Backend::*op)(const std::string&)) {
    return Command::sync(RunOn::main, [op](App& app, const Request& req) -> Reply {
        return done((app.backend().*op)(target_label(req)));
    });
}

} // namespace

Plugin event_plugin() {
    Plugin p{.name = "event"};
    p.commands["listen"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto event = arg<std::string>(req, "event");
        if (!event)
            return event.error();
        // unlisten makes the same call with -1, so both must pass the same webview and event name
        // for a pair to cancel out.
        app.note_page_listener(req.webview, *event, +1);
        return Body(json(nullptr));
    });
    p.commands["unlisten"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto event = arg<std::string>(req, "event");
        if (!event)
            return event.error();
        app.note_page_listener(req.webview, *event, -1);
        return Body(json(nullptr));
    });
    p.commands["emit"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto event = arg<std::string>(req, "event");
        if (!event)
            return event.error();
        const json& a = req.args();
        // Reading a missing key through a const json is undefined, so contains has to come first.
        // An event without a payload is sent with null.
        app.emit(*event, a.contains("payload") ? a["payload"] : json(nullptr));
        return Body(json(nullptr));
    });
    p.commands["emit_to"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto event = arg<std::string>(req, "event");
        auto target = arg<std::string>(req, "target");
        // Both arguments are read before either is checked; when both are missing, the page hears
        // about the event.
        if (!event)
            return event.error();
        if (!target)
            return target.error();
        const json& a = req.args();
        app.emit_to(*target, *event, a.contains("payload") ? a["payload"] : json(nullptr));
        return Body(json(nullptr));
    });
    return p;
}

namespace {

// A window command answered by the toolkit's window calls.
Command window_call(std::string op) {
    // The lambda holds its own copy of op because it runs after this factory has returned. The
    // request's arguments are passed on whole, so the backend reads what else the operation needs,
    // such as the value for a setter.
    return Command::sync(RunOn::main, [op](App& app, const Request& req) -> Reply {
        auto r = app.backend().window_call(target_label(req), op, req.args());
        if (!r)
            return r.error();
        return Body(std::move(r.value()));
    });
}

// Works like window_call but without a target label, since these questions concern the screens and
// not one window.
Command screen_call(std::string op) {
    return Command::sync(RunOn::main, [op](App& app, const Request& req) -> Reply {
        auto r = app.backend().screen_call(op, req.args());
        if (!r)
            return r.error();
        return Body(std::move(r.value()));
    });
}

// The handler can run many times, so it copies the value into each reply and never moves it out.
Command constant(json value) {
    return Command::sync(RunOn::main,
                         [value](App&, const Request&) -> Reply { return Body(value); });
}

Command unavailable() {
    return Command::sync(RunOn::main, [](App&, const Request&) -> Reply {
        return fail("This isn't available on this system.");
    });
}

// Options of a new window; only the app's own pages may be loaded into it.
Result<WindowConfig> window_options(const json& o) {
    // The label is the one required option; the page and the settings below have defaults or stay
    // unset.
    if (!o.is_object() || !o.contains("label") || !o["label"].is_string())
        return fail("invalid args `options`: a window needs a label");
    WindowConfig c;
    c.label = o["label"].get<std::string>();
    // size() counts bytes, which equals letters here because the permitted set is ASCII. The set
    // test would pass an empty label, hence the separate check.
    if (c.label.empty() || c.label.size() > 64 ||
        c.label.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
            std::string::npos)
        return fail("invalid args `options`: a window label is 1 to 64 letters, digits, - or _");
    c.page = o.value("url", std::string("index.html"));
    // A colon could introduce a scheme and a leading // another host, so both are refused.
    // "settings.html?tab=2" passes, while "page.html?t=10:30" fails for its colon.
    if (c.page.find(':') != std::string::npos || c.page.starts_with("//"))
        return fail("invalid args `options`: a window shows one of the app's own pages");
    // value() returns the default for a missing key but throws when the key is there with the
    // wrong type, as get() does. {"width": "wide"} therefore ends in the catch and becomes a
    // failure reply, while no width at all gives 800.
    try {
        c.title = o.value("title", std::string());
        c.width = o.value("width", 800);
        c.height = o.value("height", 600);
        // The minimum sizes have no default here: without the key, the field keeps what
        // WindowConfig starts with.
        if (o.contains("minWidth"))
            c.min_width = o["minWidth"].get<int>();
        if (o.contains("minHeight"))
            c.min_height = o["minHeight"].get<int>();
        // A position counts only as a pair; x without y is ignored and both fields stay as they
        // were.
        if (o.contains("x") && o.contains("y")) {
            c.x = o["x"].get<int>();
            c.y = o["y"].get<int>();
        }
        c.visible = o.value("visible", true);
        c.focus = o.value("focus", true);
        c.center = o.value("center", false);
        c.resizable = o.value("resizable", true);
        c.decorations = o.value("decorations", true);
        c.always_on_top = o.value("alwaysOnTop", false);
        c.fullscreen = o.value("fullscreen", false);
    } catch (const std::exception& e) {
        return fail(std::string("invalid args `options`: ") + e.what());
    }
    return c;
}

} // namespace

Plugin window_plugin() {
    Plugin p{.name = "window"};
    p.commands["show"] = window_op(&Backend::show);
    p.commands["hide"] = window_op(&Backend::hide);
    p.commands["set_focus"] = window_op(&Backend::set_focus);
    p.commands["unminimize"] = window_op(&Backend::unminimize);
    // close goes to request_close and destroy to Backend::destroy. Keep the two apart, so that a
    // page can choose between asking and destroying.
    p.commands["close"] = window_op(&Backend::request_close);
    p.commands["destroy"] = window_op(&Backend::destroy);
    p.commands["is_visible"] =
        Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
            auto v = app.backend().is_visible(target_label(req));
            if (!v)
                return v.error();
            return Body(json(*v));
        });
    p.commands["set_title"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto title = arg<std::string>(req, "title");
        if (!title)
            return title.error();
        return done(app.backend().set_title(target_label(req), *title));
    });
    p.commands["title"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto t = app.backend().title(target_label(req));
        if (!t)
            return t.error();
        return Body(json(*t));
    });
    // Each name serves twice, as the command a page calls and as the op string the backend
    // receives. Changing one here changes both sides, so the backend's window_call must know the
    // new name too.
    for (const char* op : {"inner_size",
                           "outer_size",
                           "inner_position",
                           "outer_position",
                           "scale_factor",
                           "is_fullscreen",
                           "is_maximized",
                           "is_minimized",
                           "is_focused",
                           "is_always_on_top",
                           "is_resizable",
                           "is_decorated",
                           "is_closable",
                           "is_maximizable",
                           "is_minimizable",
                           "is_enabled",
                           "theme",
                           "current_monitor",
                           "internal_toggle_maximize",
                           "set_always_on_top",
                           "set_content_protected",
                           "set_fullscreen",
                           "set_fullscreen_on_monitor"})
        p.commands[op] = window_call(op);
    // The same double use of names as above, but answered by the backend's screen_call.
    for (const char* op :
         {"available_monitors", "primary_monitor", "cursor_position", "monitor_from_point"})
        p.commands[op] = screen_call(op);
    // These have no value to report here, so a page that asks gets null and not an error.
    p.commands["activity_name"] = constant(nullptr);
    p.commands["scene_identifier"] = constant(nullptr);
    p.commands["get_all_windows"] =
        Command::sync(RunOn::main, [](App& app, const Request&) -> Reply {
            return Body(json(app.backend().window_labels()));
        });
    return p;
}

Plugin webview_plugin() {
    Plugin p{.name = "webview"};
    p.commands["create_webview_window"] =
        Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
            const json& a = req.args();
            // Options may sit under "options" or be the arguments themselves: {"options":
            // {"label": "a"}} and {"label": "a"} ask for the same window. Arguments that aren't an
            // object pass through and are refused by window_options.
            auto config = window_options(a.is_object() && a.contains("options") ? a["options"] : a);
            if (!config)
                return config.error();
            return done(app.backend().create_window(*config));
        });
    // The page's command and the backend's op differ in name here, unlike in window_plugin's
    // table. Since a webview fills its window, its size is the window's inner size.
    p.commands["set_webview_zoom"] = window_call("set_zoom");
    p.commands["webview_size"] = window_call("inner_size");
    p.commands["webview_position"] = Command::sync(RunOn::main, [](App&, const Request&) -> Reply {
        return Body(json{{"x", 0}, {"y", 0}}); // a webview fills its window
    });
    p.commands["get_all_webviews"] =
        Command::sync(RunOn::main, [](App& app, const Request&) -> Reply {
            // Starts as an explicit array so that no windows gives [] and not null.
            json list = json::array();
            // Each window is listed as one webview under the same label, so "main" gives {"label":
            // "main", "windowLabel": "main"}.
            for (const auto& label : app.backend().window_labels())
                list.push_back({{"label", label}, {"windowLabel", label}});
            return Body(list);
        });
    p.commands["internal_toggle_devtools"] = constant(nullptr);
    return p;
}

Plugin app_plugin() {
    Plugin p{.name = "app"};
    p.commands["version"] = Command::sync(RunOn::main, [](App& app, const Request&) -> Reply {
        return Body(json(app.info().version));
    });
    p.commands["name"] = Command::sync(
        RunOn::main, [](App& app, const Request&) -> Reply { return Body(json(app.info().name)); });
    p.commands["identifier"] = Command::sync(RunOn::main, [](App& app, const Request&) -> Reply {
        return Body(json(app.info().identifier));
    });
    p.commands["framework_version"] = constant(framework_version);
    p.commands["bundle_type"] = constant(nullptr);
    p.commands["supports_multiple_windows"] = constant(true);
    // Both listener commands answer null and keep no record, so calling them in any order or
    // number changes nothing.
    p.commands["register_listener"] = constant(nullptr);
    p.commands["remove_listener"] = constant(nullptr);
    return p;
}

// Registers the listed names with a handler that fails with a readable sentence, so a page calling
// one learns that the feature is unavailable. A name listed twice just replaces its own entry.
Plugin unavailable_plugin(std::string name, std::vector<std::string> commands) {
    Plugin p{.name = std::move(name)};
    for (auto& c : commands)
        p.commands[c] = unavailable();
    return p;
}

namespace {
// Recurses until the stack runs out: the bound is never reached, but the compiler can't know.
volatile std::size_t recursion_bound = SIZE_MAX;
// Each level must really use stack. noinline keeps the calls separate, and the addition after the
// recursive call keeps it from being a tail call, which could be turned into a loop.
[[gnu::noinline]] std::size_t descend(std::size_t depth) {
    // volatile keeps the buffer from being optimised away. At 512 bytes or more a level, 1 MiB of
    // stack lasts for at most 2048 levels.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // The bound is volatile, so it is read again at each level and the recursion can't be judged
    // endless in advance.
    if (depth == recursion_bound)
        return frame[0];
    return descend(depth + 1) + static_cast<std::size_t>(frame[0]);
}
} // namespace

Plugin automation_plugin() {
    Plugin p{.name = "automation"};
    // Pages may not hide windows; tests need a hidden window to see it raised again.
    p.commands["hide_window"] = window_op(&Backend::hide);
    // Answers with exactly what it was sent: JSON as JSON, raw bytes as raw bytes.
    p.commands["echo"] = Command::sync(
        RunOn::task, [](App&, const Request& req) -> Reply { return Body(req.body); });
    // Ends the program the way a native failure does, so tests can see what it leaves behind.
    p.commands["panic"] = Command::sync(RunOn::main, [](App&, const Request&) -> Reply {
        // No reply is returned, because panic ends the process.
        panic("a test asked the program to fail");
    });
    // Overflows the stack of a command thread, as unbounded recursion on page input would.
    p.commands["overflow_stack"] = Command::sync(RunOn::task, [](App&, const Request&) -> Reply {
        return Body(json(descend(0)));
    });
    p.commands["channel_burst"] =
        Command::sync(RunOn::task, [](App& app, const Request& req) -> Reply {
            // Both arguments are checked before the first message, so a bad request sends nothing.
            auto count = arg<std::uint32_t>(req, "count");
            if (!count)
                return count.error();
            auto channel = Channel::from_arg(app, req, "channel");
            if (!channel)
                return channel.error();
            // The messages are sent in order before the reply is returned: a count of 3 sends n as
            // 0, 1 and 2, then answers 3. A count of 0 sends none and answers 0.
            for (std::uint32_t i = 0; i < *count; ++i)
                channel->send(json{{"n", i}});
            return Body(json(*count));
        });
    return p;
}

} // namespace fw
