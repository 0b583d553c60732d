/* The least GTK + WebKitGTK program that shows a window once its page has parsed: a page from a
 * custom scheme in a hidden window, whose script asks, by a script message, to show it. The
 * start-up benchmark builds and runs it beside the program as the anchor of its figures. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Baseline</title></head>"
    "<body style='background:#222;color:#eee'><h1>Baseline</h1>"
    "<script>window.webkit.messageHandlers.shown.postMessage(1);</script></body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* stream = g_memory_input_stream_new_from_data(page, strlen(page), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(page), "text/html");
    g_object_unref(stream);
}

static void on_shown(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                     gpointer window) {
    (void)manager;
    (void)result;
    gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "shown");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(manager, "script-message-received::shown", G_CALLBACK(on_shown), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
    gtk_main();
    return 0;
}
