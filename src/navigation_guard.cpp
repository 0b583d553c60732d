#include "navigation_guard.hpp"

#include "fw/log.hpp"

#include <glib.h>
#include <memory>
#include <string>

namespace velmora {

bool stay_on_app_pages(std::string_view url, bool development) {
    std::string text(url);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, g_uri_unref);
    bool allowed = false;
    if (uri) {
        std::string scheme = g_uri_get_scheme(uri.get());
        // Null for an address without a host, such as about:blank.
        const char* h = g_uri_get_host(uri.get());
        std::string host = h ? h : "";
        for (auto& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading dot keeps a name like "notlocalhost" from matching.
        bool local = host == "localhost" || host.ends_with(".localhost");
        allowed = scheme == "about" || scheme == "blob" ||
                  (scheme == "app" && host == "localhost") ||
                  (development && (scheme == "http" || scheme == "https") && local);
    }
    if (!allowed)
        fw::log::warn("kept a window from leaving the app for " + text);
    return allowed;
}

fw::Plugin stay_on_app_pages_plugin() {
    fw::Plugin p{.name = "stay-on-app-pages"};
    p.on_navigation = [](std::string_view url) { return stay_on_app_pages(url); };
    return p;
}

} // namespace velmora
