#include "fw/app.hpp"
#include "fw/core_plugins.hpp"

namespace fw {

AppBuilder& AppBuilder::info(AppInfo info) {
    info_ = std::move(info);
    return *this;
}
AppBuilder& AppBuilder::plugin(Plugin plugin) {
    items_.emplace_back(std::move(plugin));
    return *this;
}
AppBuilder& AppBuilder::commands(Commands commands) {
    for (auto& [name, cmd] : commands)
        commands_.insert_or_assign(name, std::move(cmd));
    return *this;
}
AppBuilder& AppBuilder::on_window_event(std::function<void(App&, const WindowEvent&)> handler) {
    window_handlers_.push_back(std::move(handler));
    return *this;
}
AppBuilder& AppBuilder::setup(std::function<Result<void>(App&)> hook) {
    setup_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::authority(Authority authority) {
    authority_ = std::move(authority);
    return *this;
}
AppBuilder& AppBuilder::window(WindowConfig config) {
    windows_.push_back(std::move(config));
    return *this;
}
AppBuilder& AppBuilder::workers(std::size_t count) {
    workers_ = count;
    return *this;
}

std::unique_ptr<App> AppBuilder::build(Backend& backend, AppPaths paths) {
    // The framework's own plugins come with every application, ahead of the application's.
    items_.insert(items_.begin(), {app_plugin(), window_plugin(), event_plugin()});
    return std::make_unique<App>(App::BuildKey{}, backend, std::move(paths), std::move(*this));
}

} // namespace fw
