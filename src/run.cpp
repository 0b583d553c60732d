#include "run.hpp"

#include "app_commands.hpp"
#include "build_target.hpp"
#include "config/page_server.hpp"
#include "context_thread.hpp"
#include "fw/core_plugins.hpp"
#include "fw/gtk/run.hpp"
#include "fw/plugins/deep_link.hpp"
#include "fw/plugins/dialog.hpp"
#include "fw/plugins/fs.hpp"
#include "fw/plugins/opener.hpp"
#include "fw/plugins/process.hpp"
#include "fw/plugins/shell.hpp"
#include "fw/plugins/single_instance.hpp"
#include "fw/resources.hpp"
#include "live_state.hpp"
#include "navigation_guard.hpp"
#include "opened_files.hpp"
#include "plugins/media.hpp"
#include "plugins/screen.hpp"
#include "plugins/sign_in.hpp"
#include "plugins/speech.hpp"
#include "setup.hpp"
#include "window_places/plugin.hpp"
#include "windows.hpp"

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

// Automated tests start the program with this flag so that WebKit's WebDriver can drive it.
bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation")
            return true;
    return false;
}

// Every plugin call is checked against the compiled grant table. Tests that run with the
// automation flag may also call the automation plugin, and may name commands to refuse so that a
// page's call fails (a page that never shows its window, say).
fw::Authority authority(std::shared_ptr<const config::AppContext> ctx, bool automation) {
    std::vector<std::string> refused;
    if (const char* list = automation ? std::getenv("VELMORA_AUTOMATION_REFUSE") : nullptr) {
        std::string_view rest = list;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            refused.emplace_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
        }
    }
    return [ctx, automation, refused](const fw::Request& r, std::string_view plugin,
                                      std::string_view) -> fw::Result<fw::json> {
        for (const auto& name : refused)
            if (r.command == name)
                return fw::fail("Command " + r.command + " refused for this test run");
        if (automation && plugin == "automation")
            return fw::json(nullptr);
        auto granted = ctx->grants.check(r.webview, r.command);
        if (!granted)
            return granted.error();
        return fw::json(granted.value());
    };
}

// Tests serve their own signed updates from a loopback service: with the automation flag, the
// environment may name the update address and the public key in place of the compiled ones
// (whose private half exists nowhere a test could sign with).
std::shared_ptr<const config::AppContext>
with_test_updates(std::shared_ptr<const config::AppContext> ctx) {
    const char* endpoint = std::getenv("VELMORA_UPDATE_ENDPOINT");
    const char* key = std::getenv("VELMORA_UPDATE_PUBKEY");
    if (!endpoint && !key)
        return ctx;
    auto copy = std::make_shared<config::AppContext>(*ctx);
    auto& updater = copy->plugins["updater"];
    if (endpoint)
        updater["endpoints"] = nlohmann::json::array({endpoint});
    if (key)
        updater["pubkey"] = key;
    return copy;
}

// Tests point the pages at a velmora-cloud on this computer: with the automation flag, the
// environment may name a loopback address in place of the one the web build was made with.
// Anything but plain http on 127.0.0.1 is ignored, so the flag can't send tokens elsewhere.
bool loopback_origin(const char* address) {
    static const std::regex loopback(R"(http://127\.0\.0\.1:[0-9]{1,5})");
    return address && std::regex_match(address, loopback);
}

// Tests serve the sites' upload pages that "Post to" opens themselves: with the automation flag,
// the environment may name them (a JSON object by target id). Only plain http pages on 127.0.0.1
// are passed on, so the flag can't send a person to another site; the pages check again.
nlohmann::json loopback_post_pages(const char* named) {
    static const std::regex loopback(R"(http://127\.0\.0\.1(:[0-9]{1,5})?/[!-~]*)");
    auto pages = nlohmann::json::object();
    if (!named)
        return pages;
    auto parsed = nlohmann::json::parse(named, nullptr, false);
    if (!parsed.is_object())
        return pages;
    for (const auto& [id, page] : parsed.items())
        if (page.is_string() && std::regex_match(page.get<std::string>(), loopback))
            pages[id] = page;
    return pages;
}

std::optional<fw::Plugin> test_pages_plugin() {
    fw::Plugin p{.name = "test-pages"};
    if (const char* address = std::getenv("VELMORA_TEST_CLOUD"); loopback_origin(address))
        p.page_scripts.push_back("window.__VELMORA_TEST_CLOUD__ = " +
                                 nlohmann::json(address).dump() + ";");
    if (auto pages = loopback_post_pages(std::getenv("VELMORA_TEST_POST_PAGES")); !pages.empty())
        p.page_scripts.push_back("window.__VELMORA_POST_PAGES__ = " + pages.dump(-1, ' ', true) + ";");
    if (p.page_scripts.empty())
        return std::nullopt;
    return p;
}

// The pages open relay sockets to the cloud they use: the WebSocket form of the build's cloud
// address and, for tests, of the loopback service they name. Only those origins are let through.
std::string socket_origin(std::string_view origin) {
    if (origin.starts_with("https://"))
        return "wss://" + std::string(origin.substr(8));
    if (origin.starts_with("http://"))
        return "ws://" + std::string(origin.substr(7));
    return {};
}

std::shared_ptr<const config::AppContext>
with_cloud_sockets(std::shared_ptr<const config::AppContext> ctx, bool automation) {
    std::string extra = socket_origin(VELMORA_CLOUD_ORIGIN);
    if (const char* cloud = automation ? std::getenv("VELMORA_TEST_CLOUD") : nullptr;
        loopback_origin(cloud))
        extra += (extra.empty() ? "" : " ") + socket_origin(cloud);
    if (extra.empty())
        return ctx;
    auto copy = std::make_shared<config::AppContext>(*ctx);
    for (auto* policy : {&copy->security.csp, &copy->security.dev_csp}) {
        auto& connect = (*policy)["connect-src"];
        connect += (connect.empty() ? "" : " ") + extra;
    }
    return copy;
}

// Whisper models come from the service's "/models/" first, then the public model hub. Tests
// (with the automation flag) may name a loopback service and a loopback hub instead; a test that
// names no hub never reaches the public one.
plugins::speech::ModelSources model_sources(bool automation) {
    plugins::speech::ModelSources sources{.host = VELMORA_CLOUD_ORIGIN,
                                          .hub = "https://huggingface.co"};
    if (!automation)
        return sources;
    if (const char* cloud = std::getenv("VELMORA_TEST_CLOUD"); loopback_origin(cloud))
        sources.host = cloud;
    const char* hub = std::getenv("VELMORA_TEST_MODEL_HUB");
    sources.hub = loopback_origin(hub) ? hub : "";
    return sources;
}

// The files plugin admits what the compiled "fs" scope lists.
fw::Plugin files_plugin(const config::AppContext& ctx) {
    std::vector<std::string> allow, deny;
    const auto& scope = ctx.grants.plugin_scopes.at("fs");
    for (const auto& v : scope.allow)
        allow.push_back(v.at("path").get<std::string>());
    for (const auto& v : scope.deny)
        deny.push_back(v.at("path").get<std::string>());
    return fw::plugins::fs::plugin(std::move(allow), std::move(deny));
}

} // namespace

int run(int argc, char** argv) {
    const bool automation = automation_requested(argc, argv);

    // The compiled configuration first: several plugins take their settings from it. Nothing
    // of the plugins runs before the framework starts their set-ups, so the order of these two
    // steps changes nothing else.
    auto ctx = build_context_on_thread();
    if (automation)
        ctx = with_test_updates(std::move(ctx));
    ctx = with_cloud_sockets(std::move(ctx), automation);

    fw::AppBuilder builder;
    builder.plugin(fw::single_instance::plugin(on_second_instance))
        .plugin(plugins::screen::init())
        .plugin(fw::plugins::process::plugin())
        .plugin(window_places::plugin())
        .manage(std::make_shared<LiveState>())
        .plugin(fw::resources_plugin())
        .plugin(files_plugin(*ctx))
        .plugin(fw::plugins::shell::plugin())
        .plugin(fw::plugins::dialog::plugin())
        .plugin(fw::plugins::opener::plugin())
        .plugin(plugins::media::init())
        .plugin(plugins::speech::init(model_sources(automation)))
        .plugin(plugins::sign_in::init())
        .plugin(fw::plugins::deep_link::plugin(ctx->plugins.at("deep-link")))
        .plugin(opened_files_plugin())
        .plugin(stay_on_app_pages_plugin())
        .plugin(build_target_plugin());
    if (automation) {
        builder.plugin(fw::automation_plugin());
        if (auto pages = test_pages_plugin())
            builder.plugin(std::move(*pages));
    }
    builder.commands(app_commands());
    builder.on_window_event(on_main_destroyed);
    builder.setup(setup);
    builder.manage(ctx);
    builder.authority(authority(ctx, automation));
    builder.info({.name = ctx->package.name,
                  .version = ctx->identity.version,
                  .identifier = ctx->identity.identifier});
    for (const auto& w : ctx->windows)
        builder.window(w);

    fw::gtk::RunOptions options;
    options.pages = [ctx](const std::string& path) { return config::serve_app_page(*ctx, path); };
    options.icon_rgba = ctx->default_icon.rgba;
    options.icon_size = ctx->default_icon.width;
    options.automation = automation;
    // Tests record from WebKit's mock camera and microphone: a machine under test has none.
    const char* mock = automation ? std::getenv("VELMORA_MOCK_CAPTURE") : nullptr;
    options.mock_capture_devices = mock != nullptr && std::string_view(mock) == "1";
    options.asset_allowed = [](const fw::AppPaths& paths, const std::filesystem::path& file) {
        return config::asset_scope_allows(paths.data, file);
    };
    fw::gtk::run(std::move(builder), std::move(options));
}

} // namespace velmora
