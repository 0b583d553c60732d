// velmora-share: the "Send to Velmora" sheet. Copies each video, sound or picture it is given
// (paths or URIs) into the shared folder velmora takes from, then wakes velmora through its URL.
// Exits 0 after handing off or after "Done", 1 when cancelled while copying.
#include "names.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>
#include <mutex>
#include <stdio.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* group_id = "QD4XW9TZ2M.com.nordquill.velmora";
constexpr const char* wake_url = "velmora://shared";

struct Sheet {
    GtkWidget* window = nullptr;
    GtkWidget* heading = nullptr;
    GtkWidget* spinner = nullptr;
    GtkWidget* message = nullptr;
    GtkWidget* button = nullptr;
    std::atomic<bool> copying{true};
    GCancellable* cancel = g_cancellable_new();
    // The hidden file being written, removed when the user cancels.
    std::mutex partial_mutex;
    std::string partial;
};

std::string group_folder() {
    return std::string(g_get_user_data_dir()) + "/" + group_id + "/Shared";
}

template <typename T> using GPtr = std::unique_ptr<T, decltype(&g_object_unref)>;

// The media type of a file, from GIO's content type; empty when it can't be read.
std::string mime_type_of(GFile* file) {
    GPtr<GFileInfo> info(g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr),
                         g_object_unref);
    if (!info)
        return {};
    const char* type = g_file_info_get_content_type(info.get());
    if (!type)
        return {};
    std::unique_ptr<char, decltype(&g_free)> mime(g_content_type_get_mime_type(type), g_free);
    return mime ? mime.get() : "";
}

// Copies the file's bytes into `fd` (only that file is ever written, so a cancel leaves nothing
// behind once it is removed).
bool copy_into(GFile* source, int fd, GCancellable* cancel) {
    GPtr<GFileInputStream> in(g_file_read(source, cancel, nullptr), g_object_unref);
    if (!in)
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        gssize n = g_input_stream_read(G_INPUT_STREAM(in.get()), buffer.data(), buffer.size(),
                                       cancel, nullptr);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (gssize at = 0; at < n;) {
            ssize_t w = ::write(fd, buffer.data() + at, static_cast<std::size_t>(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            at += w;
        }
    }
}

// Copies one file into the group folder under a free name; a hidden name until complete, so
// velmora never takes half a file, and a final name never replaces another file.
bool keep(Sheet& sheet, GFile* source, const std::string& mime) {
    const std::string folder = group_folder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::unique_ptr<char, decltype(&g_free)> base(g_file_get_basename(source), g_free);
    const std::string own = base ? base.get() : "";

    std::string hidden = folder + "/.velmora-share-XXXXXX";
    int fd = g_mkstemp(hidden.data());
    if (fd < 0)
        return false;
    {
        std::lock_guard lock(sheet.partial_mutex);
        sheet.partial = hidden;
    }
    const bool copied = copy_into(source, fd, sheet.cancel);
    const bool closed = ::close(fd) == 0;
    bool kept = false;
    if (copied && closed) {
        int first = 1;
        for (int tries = 0; tries < 10000 && !kept; ++tries) {
            const std::string name = velmora::share::copy_name(
                own, mime,
                [&](const std::string& n) { return g_file_test((folder + "/" + n).c_str(), G_FILE_TEST_EXISTS); },
                first);
            const std::string final_path = folder + "/" + name;
            if (renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0)
                kept = true;
            else if (errno == EEXIST)
                first = 2 + tries; // another share took that name meanwhile
            else
                break;
        }
    }
    std::lock_guard lock(sheet.partial_mutex);
    if (!kept)
        ::unlink(hidden.c_str());
    sheet.partial.clear();
    return kept;
}

void finished(Sheet& sheet, int kept) {
    sheet.copying = false;
    gtk_spinner_stop(GTK_SPINNER(sheet.spinner));
    gtk_widget_hide(sheet.spinner);
    if (kept < 1) {
        gtk_label_set_text(GTK_LABEL(sheet.heading), "Velmora couldn't take that");
        gtk_label_set_text(GTK_LABEL(sheet.message), "It takes video, sound and pictures.");
        gtk_widget_show(sheet.message);
        gtk_button_set_label(GTK_BUTTON(sheet.button), "Done");
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(wake_url, nullptr, &error)) {
        // The copies wait in the shared folder; velmora takes them at its next start.
        g_printerr("velmora-share: couldn't wake velmora: %s\n", error ? error->message : "");
        g_clear_error(&error);
    }
    gtk_main_quit();
}

void close_sheet(GtkWidget*, gpointer data) {
    auto& sheet = *static_cast<Sheet*>(data);
    if (!sheet.copying) {
        gtk_main_quit();
        return;
    }
    // Cancelled while copying: the partial copy goes and the sheet ends at once.
    g_cancellable_cancel(sheet.cancel);
    {
        std::lock_guard lock(sheet.partial_mutex);
        if (!sheet.partial.empty())
            ::unlink(sheet.partial.c_str());
    }
    _exit(1);
}

void build(Sheet& sheet) {
    sheet.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(sheet.window), "Send to Velmora");
    gtk_window_set_default_size(GTK_WINDOW(sheet.window), 320, 150);
    gtk_window_set_resizable(GTK_WINDOW(sheet.window), FALSE);
    gtk_window_set_position(GTK_WINDOW(sheet.window), GTK_WIN_POS_CENTER);

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(stack), 20);

    sheet.heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(sheet.heading), "<b>Sending to Velmora…</b>");
    gtk_label_set_justify(GTK_LABEL(sheet.heading), GTK_JUSTIFY_CENTER);
    sheet.spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(sheet.spinner));
    sheet.message = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(sheet.message), TRUE);
    gtk_label_set_justify(GTK_LABEL(sheet.message), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(sheet.message), 40);
    gtk_style_context_add_class(gtk_widget_get_style_context(sheet.message), "dim-label");
    gtk_widget_set_no_show_all(sheet.message, TRUE);
    sheet.button = gtk_button_new_with_label("Cancel");
    g_signal_connect(sheet.button, "clicked", G_CALLBACK(close_sheet), &sheet);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(sheet.window), accel);
    gtk_widget_add_accelerator(sheet.button, "clicked", accel, GDK_KEY_Escape, GdkModifierType(0),
                               GTK_ACCEL_VISIBLE);

    for (GtkWidget* w : {sheet.heading, sheet.spinner, sheet.message, sheet.button}) {
        gtk_widget_set_halign(w, GTK_ALIGN_CENTER);
        gtk_box_pack_start(GTK_BOX(stack), w, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(sheet.window), stack);
    // Closing the window is the button's action.
    g_signal_connect(sheet.window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer d) -> gboolean {
                         close_sheet(w, d);
                         return TRUE;
                     }),
                     &sheet);
    gtk_widget_show_all(sheet.window);
}

struct Done {
    Sheet* sheet;
    int kept;
};

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Sheet sheet;
    build(sheet);
    std::vector<std::string> args(argv + 1, argv + argc);
    // One file after another, away from the window's thread; the sheet hears the count.
    std::thread([&sheet, args] {
        int kept = 0;
        for (const auto& arg : args) {
            if (g_cancellable_is_cancelled(sheet.cancel))
                break;
            GPtr<GFile> file(g_file_new_for_commandline_arg(arg.c_str()), g_object_unref);
            const std::string mime = mime_type_of(file.get());
            if (velmora::share::media_kind(mime).empty())
                continue;
            if (keep(sheet, file.get(), mime))
                ++kept;
        }
        g_idle_add(
            +[](gpointer data) -> gboolean {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                finished(*done->sheet, done->kept);
                return G_SOURCE_REMOVE;
            },
            new Done{&sheet, kept});
    }).detach();
    gtk_main();
    return 0;
}
