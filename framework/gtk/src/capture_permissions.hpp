// Capture permissions of the webviews: granted to the program's own pages, refused to others.
#pragma once

#include "gtk_backend.hpp"

namespace fw::gtk {

// Whether the page at this address is one of the program's own (served by the page scheme).
bool is_own_page_uri(const char* uri);

// Media capture settings of a new webview; mock devices only when the caller asks for them.
void configure_capture(WebKitSettings* settings, bool mock_devices);

// Answers the webview's user-media and device-info permission requests.
void watch_capture_permissions(WebKitWebView* view);

} // namespace fw::gtk
