/*
 * Collects the parts of an application and hands them to App in one move. Plugins go into items_,
 * the ordered list that App::run_setups later works through, while commands, window handlers and
 * windows gather in containers of their own. The setters return the builder so that calls can be
 * chained, and build comes last because it empties the builder.
 */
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
// Can be called several times; a name given again replaces the earlier command.
AppBuilder& AppBuilder::commands(Commands commands) {
    for (auto& [name, cmd] : commands)
        commands_.insert_or_assign(name, std::move(cmd));
    return *this;
}
AppBuilder& AppBuilder::on_window_event(std::function<void(App&, const WindowEvent&)> handler) {
    window_handlers_.push_back(std::move(handler));
    return *this;
}
// There is one hook, so a second call replaces the first, unlike on_window_event, which adds to a
// list.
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

// Because the framework's plugins stand first, an application plugin that reuses one of their
// names, "menu" for example, is the one that makes run_setups fail as registered twice.
std::unique_ptr<App> AppBuilder::build(Backend& backend, AppPaths paths) {
    // The framework's own plugins come with every application, ahead of the application's.
    items_.insert(
        items_.begin(),
        {app_plugin(), event_plugin(), path_plugin(), window_plugin(), webview_plugin(),
         unavailable_plugin("image", {"from_bytes", "from_path", "new", "rgba", "size"}),
         unavailable_plugin("menu", {"append",
                                     "create_default",
                                     "get",
                                     "insert",
                                     "is_checked",
                                     "is_enabled",
                                     "items",
                                     "new",
                                     "popup",
                                     "prepend",
                                     "remove",
                                     "remove_at",
                                     "set_accelerator",
                                     "set_as_app_menu",
                                     "set_as_help_menu_for_nsapp",
                                     "set_as_window_menu",
                                     "set_as_windows_menu_for_nsapp",
                                     "set_checked",
                                     "set_enabled",
                                     "set_icon",
                                     "set_text",
                                     "text"}),
         unavailable_plugin("tray",
                            {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                             "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                             "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"})});
    // The builder is moved from here, so build is called once per builder.
    return std::make_unique<App>(App::BuildKey{}, backend, std::move(paths), std::move(*this));
}

} // namespace fw
