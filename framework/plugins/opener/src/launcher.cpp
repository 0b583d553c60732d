/*
 * Turns a launch or reveal request into asynchronous GIO calls and reports the outcome through the
 * caller's callback. The callback travels in a heap-allocated pending struct, released into the
 * call's user data and owned again by the finish function. A reveal goes from the session bus to
 * the file manager's ShowItems, and a failure at either step falls back to launching the first
 * item's folder. When the log variable is set, both entry points write lines instead and answer
 * before they return.
 */
#include "launcher.hpp"

#include "gobject_ptr.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

namespace fw::plugins::opener {
namespace {

// Tests (and anyone without a desktop) can see what would be opened instead of opening it.
std::optional<std::string> log_file() {
    const char* path = std::getenv("VELMORA_OPENER_LOG");
    // An empty value counts as unset, so launching goes on as usual.
    if (!path || !*path)
        return std::nullopt;
    return std::string(path);
}

Result<void> append_line(const std::string& file, const std::string& line) {
    // Opened anew for each line and in append mode, so earlier lines stay and the order of calls
    // is kept.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("couldn't write the opener log " + file);
    std::string text = line + "\n";
    // A short write counts as a failure too, since part of a line would be a wrong record.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok)
        return fail("couldn't write the opener log " + file);
    return {};
}

std::string message_of(GError* error, const std::string& what) {
    return "couldn't open " + what + (error ? std::string(": ") + error->message : std::string());
}

// The content type whose applications may open the URI.
std::string content_type_of(const std::string& uri) {
    GChars scheme(g_uri_parse_scheme(uri.c_str()));
    if (scheme && g_ascii_strcasecmp(scheme.get(), "file") != 0)
        return std::string("x-scheme-handler/") + scheme.get();
    GPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    GChars path(g_file_get_path(file.get()));
    GChars type(g_content_type_guess(path ? path.get() : uri.c_str(), nullptr, 0, nullptr));
    return type ? type.get() : "";
}

// One of the applications registered for the URI's type, by its id (with or without ".desktop")
// or its name. Only these: a page never gets to name an arbitrary program.
GAppInfo* registered_app(const std::string& uri, const std::string& with) {
    GList* apps = g_app_info_get_all_for_type(content_type_of(uri).c_str());
    GAppInfo* found = nullptr;
    for (GList* l = apps; l && !found; l = l->next) {
        auto* app = G_APP_INFO(l->data);
        std::string id = g_app_info_get_id(app) ? g_app_info_get_id(app) : "";
        // The suffix has 8 characters, so viewer.desktop can also be asked for as viewer.
        std::string bare = id.ends_with(".desktop") ? id.substr(0, id.size() - 8) : id;
        const char* name = g_app_info_get_name(app);
        // Ids must match exactly, while the display name is compared without regard to ASCII case.
        // The first match ends the loop. It takes its own reference because freeing the list drops
        // the one held there; the caller owns the result, or gets null.
        if (with == id || with == bare || (name && g_ascii_strcasecmp(name, with.c_str()) == 0))
            found = G_APP_INFO(g_object_ref(app));
    }
    g_list_free_full(apps, g_object_unref);
    return found;
}

// Carries the callback and the text for error messages across the asynchronous launch, after the
// arguments of launch may be gone.
struct Pending {
    Done done;
    std::string what;
};

void finish_default(GObject*, GAsyncResult* result, gpointer data) {
    // Takes ownership back from the user data, so the struct is freed on return whatever the
    // outcome.
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* raw = nullptr;
    bool ok = g_app_info_launch_default_for_uri_finish(result, &raw);
    GErrorPtr error(raw);
    p->done(ok ? Result<void>() : fail(message_of(error.get(), p->what)));
}

void finish_app(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* raw = nullptr;
    bool ok = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &raw);
    GErrorPtr error(raw);
    p->done(ok ? Result<void>() : fail(message_of(error.get(), p->what)));
}

struct RevealPending {
    std::vector<std::string> paths;
    Done done;
};

// Without a file manager that can show items, the first item's folder opens instead.
void open_folder(std::unique_ptr<RevealPending> p) {
    GPtr<GFile> file(g_file_new_for_path(p->paths.front().c_str()));
    // The root folder has no parent; then the item itself is opened.
    GPtr<GFile> parent(g_file_get_parent(file.get()));
    GChars uri(g_file_get_uri(parent ? parent.get() : file.get()));
    // The callback moves on into launch, which now gives the answer, so the failed reveal must not
    // call it as well.
    launch(uri.get(), std::nullopt, uri.get(), std::move(p->done));
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealPending> p(static_cast<RevealPending*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    // No reply means the call failed, for example because no file manager offers this interface or
    // the time ran out.
    if (!reply)
        return open_folder(std::move(p));
    g_variant_unref(reply);
    p->done({});
}

void got_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealPending> p(static_cast<RevealPending*>(data));
    GError* raw = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    if (!bus)
        return open_folder(std::move(p));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : p->paths) {
        GPtr<GFile> file(g_file_new_for_path(path.c_str()));
        GChars uri(g_file_get_uri(file.get()));
        g_variant_builder_add(&uris, "s", uri.get());
    }
    // The builder is consumed by g_variant_new and needs no clearing. The second argument, a
    // startup id, is left empty. After 10000 ms without a reply the call fails and shown opens the
    // folder instead.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, shown, p.release());
}

} // namespace

void launch(const std::string& uri, const std::optional<std::string>& with,
            const std::string& log_as, Done done) {
    GPtr<GAppInfo> app;
    // The application is looked up before the log is considered, so an unknown name is refused in
    // log mode too.
    if (with && !(app = GPtr<GAppInfo>(registered_app(uri, *with))))
        return done(fail("no application named " + *with + " opens " + log_as));
    if (auto log = log_file())
        return done(append_line(*log, log_as));
    auto pending = std::make_unique<Pending>(Pending{std::move(done), log_as});
    if (!app) {
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, finish_default,
                                                pending.release());
        return;
    }
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    g_app_info_launch_uris_async(app.get(), &uris, nullptr, nullptr, finish_app, pending.release());
}

void reveal(const std::vector<std::string>& paths, Done done) {
    // Paths are logged one by one; the first failed write ends the request with its error, and
    // lines already written stay.
    if (auto log = log_file()) {
        for (const auto& path : paths)
            if (auto r = append_line(*log, path); !r)
                return done(r);
        return done({});
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, got_bus,
              std::make_unique<RevealPending>(RevealPending{paths, std::move(done)}).release());
}

} // namespace fw::plugins::opener
