// WebKit's WebDriver drives the program's own windows in automated tests. The driver starts the
// program and asks for a browsing context; it gets the main window's webview (every webview is
// created as automation-controlled in this mode, so the driver sees the other windows too).
#include "gtk_backend.hpp"

namespace fw::gtk {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    for (const char* label : {"main"})
        if (auto* view = self->webview(label))
            return view;
    auto labels = self->window_labels();
    return labels.empty() ? nullptr : self->webview(labels.front());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app().info().name.c_str());
    webkit_application_info_set_version(info, 0, 1, 16);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

} // namespace

void enable_automation(GtkBackend& backend) {
    webkit_web_context_set_automation_allowed(backend.context(), TRUE);
    g_signal_connect(backend.context(), "automation-started", G_CALLBACK(on_automation_started),
                     &backend);
}

} // namespace fw::gtk
