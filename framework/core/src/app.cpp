/*
 * Routes commands from a page to their handlers, and events back to the pages. A command enters
 * through handle, which picks the handler from a plugin or from the application's own table, and
 * dispatch runs it on the thread kind it asks for. Events take the other way: emit and emit_to
 * hand messages to deliver, which queues them per webview until flush sends the queue as one
 * script. Listener tables are guarded by events_mutex_ and the queues by outbox_mutex_, and
 * neither lock is held while a listener or the backend is called.
 */
#include "fw/app.hpp"

#include "fw/log.hpp"

#include <exception>

namespace fw {

App::App(BuildKey, Backend& backend, AppPaths paths, AppBuilder&& b)
    : backend_(backend), info_(std::move(b.info_)), paths_(std::move(paths)),
      runtime_(std::make_unique<Runtime>(b.workers_)), pending_(std::move(b.items_)),
      commands_(std::move(b.commands_)), window_handlers_(std::move(b.window_handlers_)),
      setup_(std::move(b.setup_)), authority_(std::move(b.authority_)),
      windows_(std::move(b.windows_)) {}

App::~App() = default;

// Works through pending_ in the order the builder collected it, so a plugin's set-up can rely on
// state and plugins registered before it. The list is moved out first, so a second call finds
// nothing to do. The first failure ends the run, and the items after it are dropped.
Result<void> App::run_setups() {
    auto items = std::move(pending_);
    pending_.clear();
    for (auto& item : items) {
        if (auto* init = std::get_if<AppBuilder::StateInit>(&item)) {
            (*init)(state_);
            continue;
        }
        if (auto r = add_plugin(std::move(std::get<Plugin>(item))); !r)
            return r;
    }
    return {};
}

// A name may be taken once, since plugin() answers the first match. A plugin whose set-up fails
// stays in plugins_, so its exit hook still runs if run_exit_hooks is called later.
Result<void> App::add_plugin(Plugin plugin) {
    for (const auto& p : plugins_)
        if (p.name == plugin.name)
            return fail("plugin " + plugin.name + " is registered twice");
    plugins_.push_back(std::move(plugin));
    // Set-up runs with the plugin already findable, so it may look up its own commands.
    if (const auto& setup = plugins_.back().setup) {
        if (auto r = setup(*this); !r)
            return fail("plugin " + plugins_.back().name +
                        " failed to set up: " + r.error().text());
    }
    return {};
}

Result<void> App::run_setup_hook() {
    if (setup_)
        return setup_(*this);
    return {};
}

void App::run_exit_hooks() {
    for (auto& p : plugins_)
        if (p.on_exit)
            p.on_exit(*this);
}

const Plugin* App::plugin(std::string_view name) const {
    for (const auto& p : plugins_)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Answers a refused call through the responder itself and leaves the other calls to dispatch. The
// origin is compared before the command name is looked at.
void App::handle(Request request, Responder respond) {
    if (request.origin != info_.page_origin) {
        respond(fail("Commands are answered only for the app's own pages."));
        return;
    }
    std::string_view name = request.command;
    if (name.starts_with("plugin:")) {
        // 7 is the length of "plugin:". For "plugin:fs|read" the rest is "fs|read" with the bar at
        // 2, giving "fs" and "read"; "plugin:|read" and "plugin:fs|" are turned away because one
        // half is empty.
        std::string_view rest = name.substr(7);
        auto bar = rest.find('|');
        if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
            respond(fail("command " + request.command + " not found"));
            return;
        }
        std::string_view plugin_name = rest.substr(0, bar);
        std::string_view command_name = rest.substr(bar + 1);
        const Plugin* p = plugin(plugin_name);
        if (!p) {
            // Answered as any refused call, so a page learns nothing about which plugins exist.
            respond(fail("Command " + request.command + " not allowed by ACL"));
            return;
        }
        // The authority is asked before the command is looked up, so a call it refuses gets its
        // error even when the plugin has no such command. What it grants travels to the handler in
        // request.scope.
        if (authority_) {
            auto r = authority_(request, plugin_name, command_name);
            if (!r) {
                respond(r.error());
                return;
            }
            request.scope = std::move(r.value());
        }
        auto it = p->commands.find(command_name);
        if (it == p->commands.end()) {
            respond(fail("command " + std::string(command_name) + " not found"));
            return;
        }
        // The name views point into request.command, so they must not be used once the request has
        // been moved.
        dispatch(it->second, std::move(request), std::move(respond));
        return;
    }
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        respond(fail("command " + request.command + " not found"));
        return;
    }
    dispatch(it->second, std::move(request), std::move(respond));
}

// The job holds its own copies of the handler, request and responder, because it may run after
// this call has returned. An exception from the handler becomes an error answer, so the page isn't
// left waiting for one.
void App::dispatch(const Command& command, Request request, Responder respond) {
    auto run = [this, handler = command.handler, request = std::move(request), respond]() {
        try {
            handler(*this, request, respond);
        } catch (const std::exception& e) {
            respond(fail(std::string("command ") + request.command + " failed: " + e.what()));
        } catch (...) {
            respond(fail(std::string("command ") + request.command + " failed"));
        }
    };
    switch (command.run_on) {
    case RunOn::main:
        // Runs inside the caller's own call, so handle returns only after the handler has.
        run();
        break;
    case RunOn::task:
        runtime_->spawn(std::move(run));
        break;
    case RunOn::blocking:
        runtime_->spawn_blocking(std::move(run));
        break;
    }
}

void App::emit(const std::string& event, const json& payload) {
    // Listeners are copied out and called without the lock, so one of them may call listen or emit
    // without a deadlock. They run on the emitting thread, before anything is queued for the
    // pages.
    std::vector<Listener> natives;
    {
        std::lock_guard lock(events_mutex_);
        if (auto it = listeners_.find(event); it != listeners_.end())
            natives = it->second;
    }
    for (auto& l : natives)
        l(payload);
    // Only the labels are copied here, because deliver takes outbox_mutex_ itself and a std::mutex
    // can't be locked twice by one thread.
    std::vector<std::string> labels;
    {
        std::lock_guard lock(outbox_mutex_);
        for (const auto& [label, queue] : outbox_)
            labels.push_back(label);
    }
    for (const auto& label : labels)
        deliver(label, json{{"t", "e"}, {"event", event}, {"payload", payload}});
}

void App::emit_to(const std::string& label, const std::string& event, const json& payload) {
    deliver(label, json{{"t", "e"}, {"event", event}, {"payload", payload}});
}

void App::listen(const std::string& event, Listener listener) {
    std::lock_guard lock(events_mutex_);
    listeners_[event].push_back(std::move(listener));
}

void App::note_page_listener(const std::string& label, const std::string& event, int delta) {
    std::lock_guard lock(events_mutex_);
    int& count = page_listeners_[{label, event}];
    // Stays at zero when a removal has no matching listener: 0 with delta -1 gives 0, so the next
    // +1 counts as 1 and page_listens answers true.
    count = std::max(0, count + delta);
}

bool App::page_listens(const std::string& label, const std::string& event) const {
    std::lock_guard lock(events_mutex_);
    auto it = page_listeners_.find({label, event});
    return it != page_listeners_.end() && it->second > 0;
}

void App::deliver(const std::string& label, json message) {
    bool schedule = false;
    {
        std::lock_guard lock(outbox_mutex_);
        auto it = outbox_.find(label);
        if (it == outbox_.end())
            return; // that webview is gone
        // Only the message that finds the queue empty posts a flush. Three messages sent before it
        // runs cause one post and one script with an array of three.
        schedule = it->second.empty();
        it->second.push_back(std::move(message));
    }
    // One flush per batch: everything queued before it runs goes to the page in one script.
    if (schedule)
        backend_.post([this, label] { flush(label); });
}

void App::flush(const std::string& label) {
    std::vector<json> batch;
    {
        std::lock_guard lock(outbox_mutex_);
        auto it = outbox_.find(label);
        if (it == outbox_.end())
            return;
        // The swap leaves the queue empty, so the next deliver posts a flush again.
        batch.swap(it->second);
    }
    // Happens when a label was removed and created again between two posts: the older flush then
    // takes the new messages and the later one finds none.
    if (batch.empty())
        return;
    // On a page without this object the expression stops at the left side, and the batch is lost.
    std::string script = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.deliver(";
    // Invalid UTF-8 in a payload is replaced, where the default handler would throw and lose the
    // whole batch.
    script += json(std::move(batch)).dump(-1, ' ', false, json::error_handler_t::replace);
    script += ");";
    backend_.evaluate(label, std::move(script));
}

void App::webview_created(const std::string& label) {
    std::lock_guard lock(outbox_mutex_);
    // Opens the queue that deliver requires; messages for a label without one are dropped. An
    // existing queue keeps its messages.
    outbox_.try_emplace(label);
}

void App::page_started(const std::string& label) {
    // A new page has none of the old page's listeners.
    std::lock_guard lock(events_mutex_);
    for (auto it = page_listeners_.begin(); it != page_listeners_.end();)
        it = it->first.first == label ? page_listeners_.erase(it) : std::next(it);
}

void App::webview_gone(const std::string& label) {
    // Takes and releases events_mutex_ before outbox_mutex_ is locked, so the two are not held
    // together.
    page_started(label);
    std::lock_guard lock(outbox_mutex_);
    outbox_.erase(label);
}

void App::window_event(const WindowEvent& event) {
    for (auto& p : plugins_)
        if (p.on_window_event)
            p.on_window_event(*this, event);
    for (auto& h : window_handlers_)
        h(*this, event);
    // The pages of the other windows learn that one is gone (a page that opened it marks it
    // closed), the same way whether the user closed it or a page destroyed it.
    if (event.kind == WindowEventKind::destroyed)
        emit("window-destroyed", json{{"label", event.label}});
}

std::vector<std::string> App::page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& p : plugins_)
        for (const auto& s : p.page_scripts)
            scripts.push_back(s);
    return scripts;
}

// One refusal is enough, and the plugins after it are not asked.
bool App::allow_navigation(std::string_view url) const {
    for (const auto& p : plugins_)
        if (p.on_navigation && !p.on_navigation(url))
            return false;
    return true;
}

} // namespace fw
