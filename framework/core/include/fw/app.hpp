// The application: plugins in their order, managed state, the command router, events and
// channels. Built by AppBuilder and run by a toolkit backend.
#pragma once

#include "fw/backend.hpp"
#include "fw/ipc.hpp"
#include "fw/paths.hpp"
#include "fw/plugin.hpp"
#include "fw/runtime.hpp"
#include "fw/state.hpp"
#include "fw/window.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fw {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string page_origin = "app://localhost"; // the only origin allowed to call commands
};

// Decides whether a window may call a plugin command; an error is the refusal a page sees.
// An allowed call gets the scope values of its grants (see Request::scope), or null.
using Authority =
    std::function<Result<json>(const Request&, std::string_view plugin, std::string_view command)>;

class App;

class AppBuilder {
  public:
    using StateInit = std::function<void(StateMap&)>;

    AppBuilder& info(AppInfo info);
    const AppInfo& app_info() const { return info_; }
    AppBuilder& plugin(Plugin plugin);
    // Registers managed state at this place in the order of set-ups.
    template <typename T> AppBuilder& manage(std::shared_ptr<T> value) {
        items_.emplace_back(StateInit([v = std::move(value)](StateMap& s) { s.manage<T>(v); }));
        return *this;
    }
    AppBuilder& commands(Commands commands);
    AppBuilder& on_window_event(std::function<void(App&, const WindowEvent&)> handler);
    AppBuilder& setup(std::function<Result<void>(App&)> hook);
    AppBuilder& authority(Authority authority);
    AppBuilder& window(WindowConfig config);
    AppBuilder& workers(std::size_t count);

    std::unique_ptr<App> build(Backend& backend, AppPaths paths);

  private:
    friend class App;
    AppInfo info_;
    std::vector<std::variant<Plugin, StateInit>> items_;
    Commands commands_;
    std::vector<std::function<void(App&, const WindowEvent&)>> window_handlers_;
    std::function<Result<void>(App&)> setup_;
    Authority authority_;
    std::vector<WindowConfig> windows_;
    std::size_t workers_ = 4;
};

class App {
    struct BuildKey {
      private:
        BuildKey() = default;
        friend class AppBuilder;
    };

  public:
    App(BuildKey, Backend& backend, AppPaths paths, AppBuilder&& builder);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppInfo& info() const { return info_; }
    const AppPaths& paths() const { return paths_; }
    Runtime& runtime() { return *runtime_; }
    StateMap& state() { return state_; }
    Backend& backend() { return backend_; }
    template <typename T> std::shared_ptr<T> state() const { return state_.get<T>(); }

    // Adds a plugin after start-up (the updater is registered by the setup hook); its set-up runs
    // now.
    Result<void> add_plugin(Plugin plugin);
    const Plugin* plugin(std::string_view name) const;
    const std::vector<Plugin>& plugins() const { return plugins_; }
    const std::vector<WindowConfig>& configured_windows() const { return windows_; }

    // Start-up, driven by the backend on the main thread.
    Result<void> run_setups();
    Result<void> run_setup_hook();
    void run_exit_hooks();

    // The router: answers a page's call. Runs on the main thread.
    void handle(Request request, Responder respond);

    // Events go to every webview (and the native listeners); emit_to to one.
    void emit(const std::string& event, const json& payload);
    void emit_to(const std::string& label, const std::string& event, const json& payload);
    using Listener = std::function<void(const json& payload)>;
    void listen(const std::string& event, Listener listener);
    // Which pages listen for which event, as the pages' own listen calls said.
    void note_page_listener(const std::string& label, const std::string& event, int delta);
    bool page_listens(const std::string& label, const std::string& event) const;

    // Queues a message for one page; messages to a page arrive in the order queued, from any
    // thread.
    void deliver(const std::string& label, json message);

    // The backend's news of webviews: made, a new page started loading, gone.
    void webview_created(const std::string& label);
    void page_started(const std::string& label);
    void webview_gone(const std::string& label);

    // Toolkit events about windows: the hooks of plugins and of the application see each.
    void window_event(const WindowEvent& event);
    // Page scripts of every plugin, in plugin order.
    std::vector<std::string> page_scripts() const;
    // Every plugin's navigation hook must agree.
    bool allow_navigation(std::string_view url) const;

  private:
    friend class AppBuilder;
    void dispatch(const Command& command, Request request, Responder respond);
    void flush(const std::string& label);

    Backend& backend_;
    AppInfo info_;
    AppPaths paths_;
    std::unique_ptr<Runtime> runtime_;
    StateMap state_;
    std::vector<std::variant<Plugin, AppBuilder::StateInit>> pending_;
    std::vector<Plugin> plugins_;
    Commands commands_;
    std::vector<std::function<void(App&, const WindowEvent&)>> window_handlers_;
    std::function<Result<void>(App&)> setup_;
    Authority authority_;
    std::vector<WindowConfig> windows_;

    mutable std::mutex events_mutex_;
    std::map<std::string, std::vector<Listener>> listeners_;
    std::map<std::pair<std::string, std::string>, int> page_listeners_;

    std::mutex outbox_mutex_;
    std::map<std::string, std::vector<json>> outbox_; // one entry per live webview
};

} // namespace fw
