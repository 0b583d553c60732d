/*
 * Runs the program's windows on GTK and WebKitGTK, pairing each label with a toplevel window and
 * one webview. attach builds the shared web context, the schemes and the optional asset server, so
 * it has to run before create_window, which configures a webview, injects scripts, wires signals
 * and records the pair in windows_. The static handlers turn GTK and WebKit signals into app
 * events; on_destroy drops the record, and losing the last one ends the main loop. Work from other
 * threads comes in through post and runs on the main loop in run_queue.
 */
#include "gtk_backend.hpp"

#include "capture_permissions.hpp"

#include "fw/log.hpp"
#include "fw/panic.hpp"
#include "fw/start_trace.hpp"

#include <cerrno>
#include <sys/random.h>

#include <algorithm>

namespace fw::gtk {
namespace {

constexpr const char* close_requested_event = "window-close-requested";

std::string page_url(const std::string& page) {
    if (page.find("://") != std::string::npos)
        return page;
    std::string_view p = page;
    while (p.starts_with("/"))
        p.remove_prefix(1);
    return std::string(page_scheme) + "://localhost/" + std::string(p);
}

// 32 hex digits from the kernel's random source.
std::string random_key() {
    unsigned char raw[16] = {};
    std::size_t got = 0;
    while (got < sizeof raw) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from got: after 10 bytes it asks for the other 6. Any other failure panics, as a
        // partly filled key would end in predictable zeros.
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            panic("couldn't make the IPC key: no random source");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char b : raw) {
        // High four bits first: 0xa7 adds 'a' and then '7'.
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

// The bridge takes the key and removes it before any script of the page runs.
std::string label_script(const std::string& label, const std::string& asset_base,
                         const std::string& ipc_key) {
    // dump() yields a quoted and escaped literal, so a quote or backslash in a label can't end the
    // string early.
    std::string script = "window.__VELMORA_IPC_LABEL__ = " + json(label).dump() + ";";
    // defineProperty makes the value read-only and hidden from enumeration by default; without
    // configurable the bridge couldn't delete it.
    script += "Object.defineProperty(window, \"__VELMORA_IPC_KEY__\", {value: " +
              json(ipc_key).dump() + ", configurable: true});";
    if (!asset_base.empty())
        script += "window.__VELMORA_ASSET_BASE__ = " + json(asset_base).dump() + ";";
    return script;
}

} // namespace

GtkBackend::GtkBackend(RunOptions options)
    : options_(std::move(options)), ipc_key_(random_key()) {}

GtkBackend::~GtkBackend() = default;

// Must run before create_window: new webviews and the scheme handlers all hang on the context made
// here, and the page scripts come from app_.
void GtkBackend::attach(App& app) {
    app_ = &app;
    auto data_dir = (app.paths().data / "webview").string();
    auto cache_dir = (app.paths().cache / "webview").string();
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr)));
    context_ = GRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // This model keeps WebKit's caching at its lowest; the app's pages come from the program
    // itself through the page scheme.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_schemes();
    if (options_.asset_allowed) {
        // The callback reads app_ through this, so app_ is set first and the backend must outlive
        // the server. A failed start is only logged: windows still open, and label_script then
        // leaves the asset base out.
        auto server = AssetServer::start(
            [this](const std::filesystem::path& f) {
                return options_.asset_allowed(app_->paths(), f);
            },
            app.info().page_origin);
        if (server)
            asset_server_ = std::move(*server);
        else
            log::warn("library media can't play: " + server.error().text());
    }
    if (options_.automation)
        enable_automation(*this);
}

// Secure keeps WebKit from treating these schemes as mixed content, and CORS-enabled lets a page
// on one scheme fetch from another. The handlers are registered on context_, which has to exist by
// now.
void GtkBackend::register_schemes() {
    auto* security = webkit_web_context_get_security_manager(context_.get());
    for (const char* scheme : {page_scheme, ipc_scheme, asset_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    register_page_scheme(*this);
    register_ipc_scheme(*this);
    register_asset_scheme(*this);
}

// Callable from any thread. One idle source serves a burst: three posts before the loop runs queue
// three jobs but add a single source. The flag changes under the same lock as the queue, so a job
// can't be left behind without a source.
void GtkBackend::post(std::function<void()> job) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
    if (queue_scheduled_)
        return;
    queue_scheduled_ = true;
    // Default priority ranks the jobs above ordinary idle work; the source removes itself after
    // one run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
            static_cast<GtkBackend*>(self)->run_queue();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkBackend::run_queue() {
    std::deque<std::function<void()>> jobs;
    {
        // Running the jobs outside the lock lets a job call post without deadlocking. As the flag
        // is cleared here, such a job adds a fresh source and runs on a later turn of the loop,
        // not in this pass.
        std::lock_guard lock(queue_mutex_);
        jobs.swap(queue_);
        queue_scheduled_ = false;
    }
    for (auto& job : jobs)
        job();
}

// Settings, scripts and signal handlers are all in place before the load, because document-start
// scripts and the navigation policy must already apply to the first page. A label in use fails
// before any widget is made.
Result<void> GtkBackend::create_window(const WindowConfig& c) {
    if (windows_.count(c.label))
        return fail("a window with the label " + c.label + " already exists");

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Mock devices need both options; either one alone leaves them off.
    configure_capture(settings, options_.automation && options_.mock_capture_devices);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    auto* content = webkit_user_content_manager_new();
    // Order matters: the label script defines the key, ipc_script comes next, and the app's page
    // scripts follow both.
    std::vector<std::string> scripts{
        label_script(c.label, asset_server_ ? asset_server_->base_url() : std::string(), ipc_key_),
        options_.ipc_script};
    for (auto& s : app_->page_scripts())
        scripts.push_back(std::move(s));
    for (const auto& s : scripts) {
        if (s.empty())
            continue;
        // Top frame only, so an embedded frame receives neither the label nor the key. The content
        // manager takes its own reference, hence the unref below.
        auto* script =
            webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // The context, the content manager and the automation flag are construct-only properties, so
    // they can't be set on the view later.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "settings", settings, "user-content-manager", content,
                                              "is-controlled-by-automation",
                                              options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), c.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), c.width, c.height);
    gtk_window_set_resizable(GTK_WINDOW(window), c.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), c.decorations);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), c.focus);
    if (c.center)
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // A single coordinate is ignored; a position needs both.
    if (c.x && c.y)
        gtk_window_move(GTK_WINDOW(window), *c.x, *c.y);
    if (c.always_on_top)
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    if (c.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(window));
    // Each height counts only together with the width of its bound. A min_width of 400 alone gives
    // a minimum of 400 by 0, and a max_width of 800 alone a maximum of 800 by 32767, in effect no
    // height limit. The mask tells GTK which fields to read.
    if (c.min_width || c.max_width) {
        GdkGeometry g{};
        int mask = 0;
        if (c.min_width) {
            g.min_width = *c.min_width;
            g.min_height = c.min_height.value_or(0);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (c.max_width) {
            g.max_width = *c.max_width;
            g.max_height = c.max_height.value_or(G_MAXINT16);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GdkWindowHints(mask));
    }
    if (c.background) {
        // Colour bytes become fractions, 51 giving 0.2. Webview and window both get the colour,
        // since the view covers the window only once it is drawn.
        GdkRGBA rgba{c.background->r / 255.0, c.background->g / 255.0, c.background->b / 255.0,
                     c.background->a / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
        auto* css = gtk_css_provider_new();
        char rule[96];
        g_snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }",
                   c.background->r, c.background->g, c.background->b, c.background->a / 255.0);
        gtk_css_provider_load_from_data(css, rule, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // Each object carries its own copy of the label, freed along with it, so handlers can get from
    // a widget to its label without searching windows_.
    g_object_set_data_full(G_OBJECT(window), "fw-label", g_strdup(c.label.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(view), "fw-label", g_strdup(c.label.c_str()), g_free);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    watch_capture_permissions(view);

    // Recorded before webview_created, so the window can already be found by label during that
    // call. The load starts afterwards, so page_started comes later still. The above flag takes
    // the configured value until a state event arrives.
    windows_[c.label] = Window{window, view, c, GdkWindowState(0), c.always_on_top};
    app_->webview_created(c.label);
    webkit_web_view_load_uri(view, page_url(c.page).c_str());
    start_mark("window:" + c.label);
    // A window that isn't visible still loads its page and waits for show.
    if (c.visible)
        gtk_widget_show(window);
    return {};
}

// Labels come out in the sorted order of the map, not in creation order.
std::vector<std::string> GtkBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_)
        labels.push_back(label);
    return labels;
}

bool GtkBackend::has_window(const std::string& label) const {
    return windows_.count(label) > 0;
}

// The pointer refers into windows_ and goes stale once on_destroy erases the entry, so don't keep
// it across a destroy.
Result<GtkBackend::Window*> GtkBackend::find(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return fail("window not found: " + label);
    return &it->second;
}

// Tells whether the window is shown in GTK's sense; a minimized or covered window still counts as
// visible.
Result<bool> GtkBackend::is_visible(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    return gtk_widget_get_visible((*w)->window) != FALSE;
}

// The fw-draw-watched mark keeps repeated hide and show from connecting the draw handler twice; a
// window already visible gets no watch.
Result<void> GtkBackend::show(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    if (!gtk_widget_get_visible((*w)->window) &&
        !g_object_get_data(G_OBJECT((*w)->window), "fw-draw-watched")) {
        start_mark("show:" + label);
        g_object_set_data(G_OBJECT((*w)->window), "fw-draw-watched", GINT_TO_POINTER(1));
        // The first frame drawn after showing ends the start, as the user sees it.
        g_signal_connect_after((*w)->window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*,
                                                                     gpointer) -> gboolean {
                                   auto* label = static_cast<const char*>(
                                       g_object_get_data(G_OBJECT(widget), "fw-label"));
                                   // The draw signal comes with each repaint, so this flag lets
                                   // only the first one write a mark.
                                   if (!g_object_get_data(G_OBJECT(widget), "fw-drawn")) {
                                       g_object_set_data(G_OBJECT(widget), "fw-drawn",
                                                         GINT_TO_POINTER(1));
                                       start_mark(std::string("drawn:") + (label ? label : ""));
                                   }
                                   return FALSE;
                               }),
                               nullptr);
    }
    gtk_widget_show((*w)->window);
    return {};
}

Result<void> GtkBackend::hide(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    gtk_widget_hide((*w)->window);
    return {};
}

// Presenting raises the window and also shows it if hidden. The webview then takes the focus so
// that key presses reach the page.
Result<void> GtkBackend::set_focus(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    gtk_window_present(GTK_WINDOW((*w)->window));
    gtk_widget_grab_focus(GTK_WIDGET((*w)->view));
    return {};
}

Result<void> GtkBackend::unminimize(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    gtk_window_deiconify(GTK_WINDOW((*w)->window));
    return {};
}

Result<void> GtkBackend::request_close(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    // The same path as the close button, also for a window that was never shown (which GTK's
    // own close request would ignore).
    GtkWidget* window = (*w)->window;
    // TRUE means the page decides, so the window stays. On FALSE no GTK close is under way to
    // finish the job, so the window is destroyed here.
    if (!on_delete(window, nullptr, this))
        gtk_widget_destroy(window);
    return {};
}

// Skips the question to the page that request_close asks; on_destroy, triggered by this, updates
// the records and tells the app.
Result<void> GtkBackend::destroy(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    gtk_widget_destroy((*w)->window);
    return {};
}

Result<void> GtkBackend::set_title(const std::string& label, const std::string& title) {
    auto w = find(label);
    if (!w)
        return w.error();
    gtk_window_set_title(GTK_WINDOW((*w)->window), title.c_str());
    return {};
}

Result<std::string> GtkBackend::title(const std::string& label) {
    auto w = find(label);
    if (!w)
        return w.error();
    const char* t = gtk_window_get_title(GTK_WINDOW((*w)->window));
    return std::string(t ? t : "");
}

// An unknown label is ignored, and no callback is passed, so neither a result nor a script error
// comes back.
void GtkBackend::evaluate(const std::string& label, std::string script) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return;
    webkit_web_view_evaluate_javascript(it->second.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The first call wins. The flag goes up before the hooks run, so a hook that closes the last
// window or calls exit returns at once and can't run the hooks again or replace the status.
// Quitting comes last, since run ends the process once the loop returns.
void GtkBackend::exit(int status) {
    if (exiting_)
        return;
    exiting_ = true;
    exit_status_ = status;
    app_->run_exit_hooks();
    gtk_main_quit();
}

std::string GtkBackend::label_of(WebKitWebView* view) const {
    const char* label =
        view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "fw-label")) : nullptr;
    return label ? label : "";
}

WebKitWebView* GtkBackend::webview(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.view;
}

// Serves both GTK's delete-event and request_close: TRUE keeps the window, FALSE lets it go. The
// app hears of the request either way, and once exit has begun the page is no longer asked.
gboolean GtkBackend::on_delete(GtkWidget* widget, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "fw-label"));
    self->app_->window_event({label, WindowEventKind::close_requested});
    // A page that guards its close decides itself, and destroys its window when it agrees.
    if (!self->exiting_ && self->app_->page_listens(label, close_requested_event)) {
        self->app_->emit_to(label, close_requested_event, nullptr);
        return TRUE;
    }
    return FALSE;
}

void GtkBackend::on_destroy(GtkWidget* widget, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "fw-label"));
    // The erase doubles as a guard: a repeated destroy signal finds no entry and stops. It also
    // comes before the app is told, which then sees the label as gone.
    if (!self->windows_.erase(label))
        return;
    self->app_->webview_gone(label);
    // The check for the last window follows this event, so a window opened while it is handled
    // keeps the program running.
    self->app_->window_event({label, WindowEventKind::destroyed});
    // The program ends with its last window.
    if (self->windows_.empty())
        self->exit(0);
}

// Acts only with Ctrl held and only where the config enables zoom_hotkeys; FALSE passes the key on
// to the page.
gboolean GtkBackend::on_key(GtkWidget* widget, GdkEventKey* event, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    if (!(event->state & GDK_CONTROL_MASK))
        return FALSE;
    std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "fw-label"));
    auto it = self->windows_.find(label);
    if (it == self->windows_.end() || !it->second.config.zoom_hotkeys)
        return FALSE;
    WebKitWebView* view = it->second.view;
    double zoom = webkit_web_view_get_zoom_level(view);
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        // Steps multiply, so 1.0 goes to 1.1 and then 1.21. From 4.8 the result 5.28 is held at
        // 5.0; downwards the floor is 0.2.
        zoom = std::min(zoom * 1.1, 5.0);
        break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        zoom = std::max(zoom / 1.1, 0.2);
        break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        zoom = 1.0;
        break;
    default:
        return FALSE;
    }
    webkit_web_view_set_zoom_level(view, zoom);
    return TRUE;
}

namespace {
std::string label_of_widget(GtkWidget* widget) {
    const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "fw-label"));
    return l ? l : "";
}
} // namespace

// One configure event covers moves and size changes alike, and no earlier values are kept to
// compare with, so it is reported as both.
gboolean GtkBackend::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    const std::string label = label_of_widget(widget);
    self->app_->window_event({label, WindowEventKind::moved});
    self->app_->window_event({label, WindowEventKind::resized});
    return FALSE;
}

gboolean GtkBackend::on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    if (auto it = self->windows_.find(label_of_widget(widget)); it != self->windows_.end()) {
        it->second.state = event->new_window_state;
        // The flag drops only when the event says that it changed. A maximize event without ABOVE
        // leaves true as it was; an event with ABOVE in changed_mask but not in the new state sets
        // false.
        it->second.above = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0 ||
                           (it->second.above && !(event->changed_mask & GDK_WINDOW_STATE_ABOVE));
    }
    return FALSE;
}

gboolean GtkBackend::on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    self->app_->window_event(
        {label_of_widget(widget), event->in ? WindowEventKind::focused : WindowEventKind::blurred});
    return FALSE;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. A new window is
// refused whatever its address, other navigation is put to allow_navigation, and response
// decisions aren't touched.
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    // The cast relies on the type check above: a response decision is a different class.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !self->app_->allow_navigation(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Only the start of a load reaches the app; commit and finish just write marks for the start
// trace.
void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    if (event == WEBKIT_LOAD_STARTED)
        self->app_->page_started(self->label_of(view));
    else if (event == WEBKIT_LOAD_COMMITTED)
        start_mark("committed:" + self->label_of(view));
    else if (event == WEBKIT_LOAD_FINISHED)
        start_mark("loaded:" + self->label_of(view));
}

WebKitWebView* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // pages never open windows of their own
}

} // namespace fw::gtk
