// A per-call stream from a command to the page that called it; messages arrive in order.
#pragma once

#include "fw/ipc.hpp"

#include <cstdint>
#include <string>

namespace fw {

class App;

class Channel {
  public:
    Channel(App& app, std::string webview, std::uint32_t id)
        : app_(&app), webview_(std::move(webview)), id_(id) {}

    // Reads the channel a page passed under `key` (it travels as {"$channel": id}).
    static Result<Channel> from_arg(App& app, const Request& req, const char* key);

    void send(json message) const;
    std::uint32_t id() const { return id_; }
    const std::string& webview() const { return webview_; }

  private:
    App* app_;
    std::string webview_;
    std::uint32_t id_;
};

} // namespace fw
