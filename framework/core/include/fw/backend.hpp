// What the framework core needs of a windowing toolkit. Every call runs on the main thread.
#pragma once

#include "fw/dispatcher.hpp"
#include "fw/result.hpp"
#include "fw/window.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

using json = nlohmann::ordered_json;

class Backend : public Dispatcher {
  public:
    virtual Result<void> create_window(const WindowConfig& config) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> hide(const std::string& label) = 0;
    virtual Result<void> set_focus(const std::string& label) = 0;
    virtual Result<void> unminimize(const std::string& label) = 0;
    // Asks the window to close as its close button would: close-requested handlers run first.
    virtual Result<void> request_close(const std::string& label) = 0;
    virtual Result<void> destroy(const std::string& label) = 0;
    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<std::string> title(const std::string& label) = 0;
    // The rest of a window's queries and changes, by name ("inner_size", "set_fullscreen", ...),
    // with JSON arguments and answer; an unknown name fails.
    virtual Result<json> window_call(const std::string& label, std::string_view op,
                                     const json& args) = 0;
    // Questions about the screens: "available_monitors", "primary_monitor", "cursor_position",
    // "monitor_from_point".
    virtual Result<json> screen_call(std::string_view op, const json& args) = 0;
    // Runs a script in the window's page (messages for the page go this way).
    virtual void evaluate(const std::string& label, std::string script) = 0;
    // Ends the event loop; the process then exits with this status.
    virtual void exit(int status) = 0;
};

} // namespace fw
