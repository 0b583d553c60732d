// Camera, microphone and screen capture in the webviews. This system shows no capture prompt of
// its own: the program's own pages (served by the page scheme) may capture and list devices,
// anything else is refused. WebKit's mock devices stand in for real ones in automated tests.
#include "capture_permissions.hpp"

#include <cstring>
#include <string>

namespace fw::gtk {

bool is_own_page_uri(const char* uri) {
    if (!uri)
        return false;
    const std::string own = std::string(page_scheme) + "://localhost/";
    return std::strncmp(uri, own.c_str(), own.size()) == 0;
}

namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
        !WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return FALSE; // WebKit's default answer for everything else
    if (is_own_page_uri(webkit_web_view_get_uri(view)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

} // namespace

void configure_capture(WebKitSettings* settings, bool mock_devices) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, mock_devices ? TRUE : FALSE);
}

void watch_capture_permissions(WebKitWebView* view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

} // namespace fw::gtk
