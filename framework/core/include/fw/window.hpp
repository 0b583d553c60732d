// Windows as the framework sees them: their attributes and what happens to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fw {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
    std::string label;
    std::string page = "index.html"; // an app page, or a full URL
    std::string title;
    int width = 800, height = 600; // inner size, logical pixels
    std::optional<int> min_width, min_height;
    std::optional<int> max_width, max_height;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool center = false;
    bool file_drop = true;     // the window takes dropped files itself instead of the page
    bool zoom_hotkeys = false; // Ctrl +, Ctrl - and Ctrl 0 zoom the page
    bool always_on_top = false;
    bool fullscreen = false;
    std::optional<int> x, y; // logical position; centred or placed by the system without
    std::optional<Rgba> background;
};

enum class WindowEventKind { close_requested, destroyed, moved, resized, focused, blurred };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

} // namespace fw
