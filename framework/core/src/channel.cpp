/*
 * Reads a page's channel argument, an object holding an integer under "$channel", and sends
 * messages through App to the webview that made the request, tagged with that id.
 */
#include "fw/channel.hpp"

#include "fw/app.hpp"

namespace fw {

Result<Channel> Channel::from_arg(App& app, const Request& req, const char* key) {
    const json& args = req.args();
    if (args.is_object() && args.contains(key)) {
        const json& v = args.at(key);
        // The range is checked as 64 bits before narrowing, so 4294967296 is refused instead of
        // becoming channel 0.
        if (v.is_object() && v.contains("$channel") && v["$channel"].is_number_integer() &&
            v["$channel"].get<std::int64_t>() >= 0 &&
            v["$channel"].get<std::int64_t>() <= UINT32_MAX)
            return Channel(app, req.webview, v["$channel"].get<std::uint32_t>());
    }
    return fail(std::string("invalid args `") + key + "` for command `" + req.command +
                "`: expected a channel");
}

void Channel::send(json message) const {
    app_->deliver(webview_, json{{"t", "c"}, {"id", id_}, {"m", std::move(message)}});
}

} // namespace fw
