/*
 * Shows the recordable targets in a GTK list and answers through a callback with the chosen one,
 * or with nothing on a cancel. A single static slot holds the open picker, so there is one at most
 * and showing another cancels it first. Buttons, keys, row activation and closing the window all
 * end in finish, which empties the slot before anything else and so answers once. Everything here
 * touches GTK and that slot without a lock, so it has to stay on the main thread.
 */
#include "picker.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <memory>
#include <string>

namespace screenmac {
namespace {

// The state of one picker from show to finish. The list's hidden third column holds an index into
// targets, so their order mustn't change while it is open.
struct Open {
    GtkWidget* window = nullptr;
    GtkTreeView* list = nullptr;
    std::vector<x11::Target> targets;
    Picker::Done done;
};

std::unique_ptr<Open>& current() {
    static std::unique_ptr<Open> open;
    return open;
}

// Ends the open picker with its answer; the window goes first so a new pick may open at once.
void finish(std::optional<x11::Target> chosen) {
    // Emptying the slot first makes a second call during the teardown find nothing and return. It
    // also lets the callback show a new picker without this one getting in its way.
    auto open = std::move(current());
    if (!open)
        return;
    // The handlers on the window carry this Open as their data, so they can be found by it and are
    // gone before the window is destroyed.
    g_signal_handlers_disconnect_matched(open->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, open.get());
    gtk_widget_destroy(open->window);
    if (open->done)
        open->done(std::move(chosen));
}

void choose_selected() {
    auto& open = current();
    if (!open)
        return;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(open->list);
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    // Without a selected row the picker just stays open.
    if (!gtk_tree_selection_get_selected(selection, &model, &iter))
        return;
    gint index = -1;
    gtk_tree_model_get(model, &iter, 2, &index, -1);
    // The argument is a copy of the target, made before finish takes the Open away. The reference
    // held here is empty afterwards, so nothing may use it after this call.
    if (index >= 0 && static_cast<std::size_t>(index) < open->targets.size())
        finish(open->targets[static_cast<std::size_t>(index)]);
}

const char* kind_text(x11::Target::Kind kind) {
    switch (kind) {
    case x11::Target::Kind::display:
        return "Display";
    case x11::Target::Kind::window:
        return "Window";
    case x11::Target::Kind::application:
        return "Application";
    }
    return "";
}

// Finds the toplevel window whose "fw-label" data is "main", or null when there is none; the
// picker is then centred on the screen.
GtkWindow* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "fw-label"));
        if (label && std::string(label) == "main")
            found = GTK_WINDOW(l->data);
    }
    // The list belongs to the caller, but the windows in it don't, so just the list is freed.
    g_list_free(all);
    return found;
}

} // namespace

void Picker::show(std::vector<x11::Target> targets, Done done) {
    // An earlier picker's callback gets its cancel here, before the new window exists.
    cancel();
    auto open = std::make_unique<Open>();
    open->targets = std::move(targets);
    open->done = std::move(done);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    open->window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Choose what to record");
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 380);
    if (GtkWindow* parent = main_window()) {
        gtk_window_set_transient_for(GTK_WINDOW(window), parent);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }

    GtkListStore* store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
    for (std::size_t i = 0; i < open->targets.size(); ++i) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        // The row number goes in as a third value that no column shows; choose_selected uses it to
        // get from the row back to the target.
        gtk_list_store_set(store, &iter, 0, kind_text(open->targets[i].kind), 1,
                           open->targets[i].label.c_str(), 2, static_cast<gint>(i), -1);
    }
    GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference to the store, so this one can go.
    g_object_unref(store);
    open->list = GTK_TREE_VIEW(list);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                                         "Kind", text, "text", 0, nullptr));
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                                         "Name", text, "text", 1, nullptr));
    // Typing a name finds its row.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(list), TRUE);
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(list), 1);
    GtkTreePath* first = gtk_tree_path_new_first();
    // Selecting the first row lets Enter choose at once.
    if (!open->targets.empty())
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(list), first, nullptr, FALSE);
    gtk_tree_path_free(first);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), list);
    gtk_widget_set_vexpand(scroll, TRUE);
    GtkWidget* cancel_button = gtk_button_new_with_label("Cancel");
    GtkWidget* choose_button = gtk_button_new_with_label("Choose");
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Packed from the right, so Choose ends up rightmost with Cancel beside it.
    gtk_box_pack_end(GTK_BOX(buttons), choose_button, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), cancel_button, FALSE, FALSE, 0);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // The handlers don't read this pointer; it marks them for finish to disconnect. Moving the
    // unique_ptr into the slot leaves the address the same.
    Open* self = open.get();
    g_signal_connect(list, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer) {
                         choose_selected();
                     }),
                     self);
    g_signal_connect(choose_button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer) { choose_selected(); }), self);
    g_signal_connect(cancel_button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer) { finish(std::nullopt); }), self);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                         finish(std::nullopt);
                         // TRUE keeps GTK from destroying the window itself, as finish has already
                         // done so.
                         return TRUE;
                     }),
                     self);
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                         if (event->keyval == GDK_KEY_Escape) {
                             finish(std::nullopt);
                             return TRUE;
                         }
                         // Other keys go on to the list, which needs them for Enter and for the
                         // search.
                         return FALSE;
                     }),
                     self);
    // Stored before the window is shown, so a signal that comes during showing already finds the
    // picker.
    current() = std::move(open);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(list);
}

void Picker::cancel() {
    finish(std::nullopt);
}

bool Picker::open() {
    return current() != nullptr;
}

} // namespace screenmac
