#include "fw/core_plugins.hpp"

#include "fw/app.hpp"
#include "fw/channel.hpp"

namespace fw {
namespace {

// The window a call is about: the one named, else the caller's own.
std::string target_label(const Request& req) {
    const json& a = req.args();
    if (a.is_object() && a.contains("label") && a["label"].is_string())
        return a["label"].get<std::string>();
    return req.webview;
}

Reply done(Result<void> r) {
    if (!r)
        return r.error();
    return Body(json(nullptr));
}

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
        app.emit(*event, a.contains("payload") ? a["payload"] : json(nullptr));
        return Body(json(nullptr));
    });
    p.commands["emit_to"] = Command::sync(RunOn::main, [](App& app, const Request& req) -> Reply {
        auto event = arg<std::string>(req, "event");
        auto target = arg<std::string>(req, "target");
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

Plugin window_plugin() {
    Plugin p{.name = "window"};
    p.commands["show"] = window_op(&Backend::show);
    p.commands["hide"] = window_op(&Backend::hide);
    p.commands["set_focus"] = window_op(&Backend::set_focus);
    p.commands["unminimize"] = window_op(&Backend::unminimize);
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
    return p;
}

Plugin automation_plugin() {
    Plugin p{.name = "automation"};
    // Answers with exactly what it was sent: JSON as JSON, raw bytes as raw bytes.
    p.commands["echo"] = Command::sync(
        RunOn::task, [](App&, const Request& req) -> Reply { return Body(req.body); });
    p.commands["channel_burst"] =
        Command::sync(RunOn::task, [](App& app, const Request& req) -> Reply {
            auto count = arg<std::uint32_t>(req, "count");
            if (!count)
                return count.error();
            auto channel = Channel::from_arg(app, req, "channel");
            if (!channel)
                return channel.error();
            for (std::uint32_t i = 0; i < *count; ++i)
                channel->send(json{{"n", i}});
            return Body(json(*count));
        });
    return p;
}

} // namespace fw
