/*
 * Shows GTK file choosers and message boxes for the pages and answers each call from a signal
 * handler once the user has decided. `choose` checks the options, builds a chooser and hands a
 * heap-allocated `Pending` to `chosen`, which admits the picked paths to the scope and then
 * replies. `message` does the same with a bare `Responder` and `acknowledged`. Between showing and
 * answering, nothing here holds these objects but the signal's data pointer, so the handler must
 * take ownership back and free them. A refused argument is answered at once, with no dialog.
 */
#include "fw/app.hpp"
#include "fw/path_scope.hpp"
#include "fw/plugins/dialog.hpp"
#include "options.hpp"

#include <filesystem>
#include <gtk/gtk.h>
#include <memory>

namespace fw::plugins::dialog {
namespace {

namespace fs = std::filesystem;

// Drops a single reference. A native chooser is a plain GObject whose creator owns one reference,
// so this is the whole clean-up on each path out.
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using NativePtr = std::unique_ptr<GtkFileChooserNative, ObjectUnref>;

// The toplevel of the calling page, so that the dialog sits on it and blocks it.
GtkWindow* window_of(const std::string& label) {
    // The list belongs to the caller but the windows in it don't, hence g_list_free without a
    // destroy function. When no window carries the label the result is null, which GTK takes as a
    // dialog without a parent.
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        const char* own =
            static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "fw-label"));
        if (own && label == own)
            found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

// What `chosen` needs after `choose` has returned. `app` is a plain pointer, so the App must
// outlive an open dialog. `multiple` and `directory` are false for a save whatever the page asked.
struct Pending {
    App* app;
    Responder respond;
    bool save, multiple, directory, recursive;
};

// A program without a PathScope still gets its answer; there is just nothing to record. Since
// `directory` is false for a save, the chosen target goes in as a single file.
void admit(App& app, const std::vector<std::string>& paths, const Pending& p) {
    auto scope = app.state<PathScope>();
    if (!scope)
        return;
    for (const auto& path : paths) {
        if (p.directory)
            scope->allow_directory(path, p.recursive);
        else
            scope->allow_file(path);
    }
}

// Both smart pointers take over what `choose` released, so the early returns free the state as
// well. It must therefore run once per dialog.
void chosen(GtkNativeDialog* native, int response, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    NativePtr owner(GTK_FILE_CHOOSER_NATIVE(native)); // the reference taken when it was shown
    // Cancelling and closing the window both land here: the answer is null and nothing is
    // admitted.
    if (response != GTK_RESPONSE_ACCEPT)
        return p->respond(Body(json(nullptr)));
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* f = files; f; f = f->next)
        paths.emplace_back(static_cast<const char*>(f->data));
    // The strings were copied into `paths` above, so the list and its names can go.
    g_slist_free_full(files, g_free);
    // Admit before replying, so that the page can use the path as soon as it has the answer.
    admit(*p->app, paths, *p);
    if (p->multiple)
        return p->respond(Body(json(paths)));
    p->respond(Body(paths.empty() ? json(nullptr) : json(paths.front())));
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new(); // floating: the chooser takes it
        gtk_file_filter_set_name(filter, f.name.c_str());
        // One pattern per extension; a file passes the filter when it matches one of them.
        for (const auto& e : f.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Starts the dialog where the page suggests: a folder, a file in a folder, or (saving) a name.
void place(GtkFileChooser* chooser, const std::string& suggested, bool save) {
    // With an error code the lookups report failure as false instead of throwing, so an unreadable
    // suggestion is merely not followed.
    std::error_code ec;
    fs::path path(suggested);
    if (path.is_absolute() && fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // For "/home/u/clip.mp4" this opens /home/u; the step below then fills in "clip.mp4" when
    // saving, or selects that file when opening if it exists. A relative "clip.mp4" skips the
    // folder and only counts as a name to save under.
    if (path.is_absolute() && fs::is_directory(path.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (save && !path.filename().empty())
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    else if (!save && path.is_absolute() && fs::exists(path, ec))
        gtk_file_chooser_select_filename(chooser, path.c_str());
}

// Nothing is shown until the options have passed; from then on `chosen` gives the reply.
void choose(App& app, const Request& req, Responder respond, bool save) {
    auto options = chooser_options(req);
    if (!options)
        return respond(options.error());
    const auto& o = *options;
    // Saving overrides `directory`, which keeps the action, the title and the later admission in
    // agreement.
    const bool directory = !save && o.directory;
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    // Points into `options` or at a literal, both of which last until the chooser has been made.
    const char* title = !o.title.empty() ? o.title.c_str()
                        : save           ? "Save File"
                        : directory      ? "Open Folder"
                                         : "Open File";
    NativePtr native(gtk_file_chooser_native_new(title, window_of(req.webview), action,
                                                 save ? "_Save" : "_Open", "_Cancel"));
    auto* chooser = GTK_FILE_CHOOSER(native.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    else
        gtk_file_chooser_set_select_multiple(chooser, o.multiple);
    if (!directory)
        add_filters(chooser, o.filters);
    if (o.default_path)
        place(chooser, *o.default_path, save);

    // `respond` is moved away here, so this function can't reply after this point.
    auto pending = std::make_unique<Pending>(
        Pending{&app, std::move(respond), save, !save && o.multiple, directory, o.recursive});
    g_signal_connect(native.get(), "response", G_CALLBACK(chosen), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native.get()));
    native.release(); // `chosen` owns it from here
}

// `message` has already refused unknown kinds, so the fallback stands for "info".
GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

// Destroys the dialog itself, as a GtkDialog stays up after a response. Closing the window without
// pressing OK answers false.
void acknowledged(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*respond)(Body(json(response == GTK_RESPONSE_OK)));
}

void message(App&, const Request& req, Responder respond) {
    auto text = arg<std::string>(req, "message");
    if (!text)
        return respond(text.error());
    std::string title, kind = "info";
    const json& a = req.args();
    // A title that isn't text is ignored, whereas a bad `kind` below refuses the call.
    if (a.contains("title") && a["title"].is_string())
        title = a["title"].get<std::string>();
    if (a.contains("kind") && !a["kind"].is_null()) {
        if (!a["kind"].is_string())
            return respond(fail("invalid args `kind` for command `" + req.command +
                                "`: expected \"info\", \"warning\" or \"error\""));
        kind = a["kind"].get<std::string>();
        if (kind != "info" && kind != "warning" && kind != "error")
            return respond(fail("invalid args `kind` for command `" + req.command +
                                "`: expected \"info\", \"warning\" or \"error\", not " + kind));
    }
    // The page's text goes in through "%s", so a "100%" in it is shown as written and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        window_of(req.webview), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(kind), GTK_BUTTONS_OK, "%s", text->c_str());
    if (!title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(acknowledged),
                     std::make_unique<Responder>(std::move(respond)).release());
    gtk_widget_show(dialog);
}

} // namespace

Plugin plugin() {
    Plugin p;
    p.name = "dialog";
    // GTK lives on the main loop; the dialogs don't block it, they answer when they close.
    p.commands["open"] = Command{RunOn::main, [](App& app, const Request& req, Responder r) {
                                     choose(app, req, std::move(r), false);
                                 }};
    p.commands["save"] = Command{RunOn::main, [](App& app, const Request& req, Responder r) {
                                     choose(app, req, std::move(r), true);
                                 }};
    p.commands["message"] = Command{RunOn::main, message};
    return p;
}

} // namespace fw::plugins::dialog
