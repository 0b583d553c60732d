// Runs an application on GTK 3 and WebKitGTK: windows, webviews, the page, IPC and asset schemes.
#pragma once

#include "fw/app.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::gtk {

// The framework's IPC page script: the object through which pages call commands and receive
// events and channel messages.
std::string_view ipc_bootstrap_script();

// An answer of the page server: the app's own pages and files.
struct PageAnswer {
    int status = 200;
    std::string content_type;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct RunOptions {
    // Answers a request path ("/index.html") of the app-page scheme.
    std::function<PageAnswer(const std::string& path)> pages;
    // Whether the asset scheme may serve this file (an absolute, canonical path).
    std::function<bool(const AppPaths& paths, const std::filesystem::path& file)> asset_allowed;
    // The framework's own page script (the IPC object), injected before every other script.
    std::string ipc_script = std::string(ipc_bootstrap_script());
    // Default window icon: raw RGBA rows, 4 bytes a pixel.
    std::span<const std::uint8_t> icon_rgba;
    int icon_size = 0;
    // Lets WebKit's WebDriver drive the windows; only for automated tests.
    bool automation = false;
    // WebKit's mock camera, microphone and screen in place of real devices; honoured only
    // together with `automation`.
    bool mock_capture_devices = false;
};

// Builds the application, runs the plugins' set-ups, the event loop and the setup hook, and ends
// the process when the loop ends (status 0, or what a plugin asked for); start-up failures
// panic (status 101).
[[noreturn]] void run(AppBuilder builder, RunOptions options);

} // namespace fw::gtk
