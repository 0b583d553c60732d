// The GTK/WebKitGTK backend: one window and webview per label, all touched on the main thread.
#pragma once

#include "fw/app.hpp"
#include "fw/asset_server.hpp"
#include "fw/gtk/gobject_ref.hpp"
#include "fw/gtk/run.hpp"

#include <deque>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <thread>
#include <webkit2/webkit2.h>

namespace fw::gtk {

// Bare names without "://"; page_url and is_own_page_uri add the rest, so both follow a change
// here.
inline constexpr const char* page_scheme = "app";
inline constexpr const char* ipc_scheme = "ipc";
inline constexpr const char* asset_scheme = "asset";

// Construct this first, build the App against it, then call attach: app() and context() have
// nothing to give before that. Window state has no lock and belongs to the main thread; other
// threads go through post.
class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(RunOptions options);
    ~GtkBackend() override;

    void attach(App& app);
    App& app() { return *app_; }
    const RunOptions& options() const { return options_; }
    WebKitWebContext* context() const { return context_.get(); }
    int exit_status() const { return exit_status_; }

    // Dispatcher
    void post(std::function<void()> job) override;
    // Compares with the id stored at construction, so the backend has to be created on the thread
    // that runs the GTK loop.
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    // Backend
    Result<void> create_window(const WindowConfig& config) override;
    std::vector<std::string> window_labels() const override;
    bool has_window(const std::string& label) const override;
    Result<bool> is_visible(const std::string& label) override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> request_close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> title(const std::string& label) override;
    Result<json> window_call(const std::string& label, std::string_view op,
                             const json& args) override;
    Result<json> screen_call(std::string_view op, const json& args) override;
    void evaluate(const std::string& label, std::string script) override;
    void exit(int status) override;

    // The run's IPC key: the page bridge sends it with every call, and a request without it has
    // its body left untouched (see serve_ipc).
    const std::string& ipc_key() const { return ipc_key_; }

    // The label of a webview, or "" for one we don't know.
    std::string label_of(WebKitWebView* view) const;
    WebKitWebView* webview(const std::string& label) const;

  private:
    // One entry of windows_, alive from create_window until on_destroy erases it. Neither pointer
    // holds a reference, and the view sits inside the window and goes with it.
    struct Window {
        GtkWidget* window = nullptr; // owned by GTK until destroyed
        WebKitWebView* view = nullptr;
        // The settings the window was created with; on_key reads zoom_hotkeys from here.
        WindowConfig config;
        // The flags last reported to on_state, zero until the first event.
        GdkWindowState state = GdkWindowState(0);
        // Starts as the configured always_on_top, then follows on_state.
        bool above = false;
    };
    Result<Window*> find(const std::string& label);
    void register_schemes();
    void run_queue();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

    RunOptions options_;
    // Not owned, and null until attach; app() dereferences it without a check.
    App* app_ = nullptr;
    std::thread::id main_thread_ = std::this_thread::get_id();
    GRef<WebKitWebContext> context_;
    // Null when no asset_allowed option was given or the server failed to start.
    std::unique_ptr<AssetServer> asset_server_;
    std::string ipc_key_;
    // Map nodes stay in place, so a pointer from find survives the insertion of other windows.
    std::map<std::string, Window> windows_;
    int exit_status_ = 0;
    // Goes up once and stays up: later exit calls do nothing, and on_delete stops asking the page.
    bool exiting_ = false;

    // Guards queue_ and queue_scheduled_, which post touches from other threads.
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    // True while an idle source is waiting to call run_queue.
    bool queue_scheduled_ = false;
};

// The three URI schemes of every webview.
void register_page_scheme(GtkBackend& backend);
void register_ipc_scheme(GtkBackend& backend);
void register_asset_scheme(GtkBackend& backend);
// Lets WebKit's WebDriver take over the windows (automated tests only).
void enable_automation(GtkBackend& backend);

} // namespace fw::gtk
