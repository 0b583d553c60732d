// Start-up's windows: the splash and its hand-over to `main`, and what follows main's end.
#pragma once

#include "fw/app.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace velmora {

fw::WindowConfig splash_window();

// Polls every 50 ms until `main` is visible (or its visibility can't be read), or until the
// whole seconds since the start exceed 1, when it shows `main` itself; then closes the splash.
// Runs on a thread of its own.
void splash_watcher(fw::App& app);

// When `main` is destroyed every other window is asked to close.
void on_main_destroyed(fw::App& app, const fw::WindowEvent& event);

// A second start: raise `main`, then take the media files among its arguments.
void on_second_instance(fw::App& app, std::vector<std::string> args, std::string cwd);

} // namespace velmora
