// The dialogs on a real display: a private Xvfb when none is given. The tests answer the dialogs
// as a user would, through GTK.
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/path_scope.hpp"
#include "fw/plugins/dialog.hpp"
#include "options.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so that the X server inherits this process's environment.
extern char** environ;

using namespace fw;
namespace fs = std::filesystem;

namespace {

// Set once in `main`, before the tests run; the fixture skips its tests when it is false.
bool have_display = false;

// An X server of our own for the length of the run.
class PrivateDisplay {
  public:
    // Starts Xvfb and lets it choose a free display number, which it writes to descriptor 3
    // followed by a newline. Reading that line also waits until the server is ready. If any step
    // fails DISPLAY stays as it was, and the failed GTK start then skips the tests.
    PrivateDisplay() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Puts the pipe's write end on descriptor 3 in the child, the number named in the
        // arguments below.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten",
                                         "tcp",  "-screen",    "0", "1280x800x24"};
        // posix_spawnp wants mutable, null-terminated pointers; they point into `args`, which must
        // stay unchanged until the call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The parent's write end is closed by now, so a server that dies early ends the read with
        // end-of-file instead of hanging it. For "99\n" the loop keeps "99" and DISPLAY becomes
        // ":99".
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    // Waits after the signal so that no zombie process is left behind.
    ~PrivateDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// A fresh folder per object, removed with its contents at the end of its scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the unique letters over the X's in place, so it needs a mutable string.
        std::string tmpl = (fs::temp_directory_path() / "fw-dialog-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Finds the visible dialog of the wanted kind, or null. Any `T` other than GtkFileChooserDialog is
// looked up as a message dialog, so a third kind needs a branch here. The visibility check passes
// over windows that exist but aren't shown.
template <typename T> T* find_toplevel() {
    const GType type = std::is_same_v<T, GtkFileChooserDialog> ? GTK_TYPE_FILE_CHOOSER_DIALOG
                                                               : GTK_TYPE_MESSAGE_DIALOG;
    GList* all = gtk_window_list_toplevels();
    T* found = nullptr;
    for (GList* l = all; l && !found; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            g_type_is_a(G_OBJECT_TYPE(l->data), type))
            found = static_cast<T*>(l->data);
    g_list_free(all);
    return found;
}

// Runs the main loop until `done` holds (or a generous limit passes).
bool spin_until(const std::function<bool()>& done) {
    // The iteration doesn't block, so `done` is asked again on each turn even when no event
    // arrives. The last call tells a condition met from a limit of 20 seconds run out.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

// An App with only the dialog plugin and a scope that starts empty, so whatever a test finds
// admitted got there through a dialog. The folder holds a.mp4, b.MOV, c.txt and sub/inner.mp4.
// `backend` is declared before `app` and so outlives it.
class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_display)
            GTEST_SKIP() << "no X display (install Xvfb)";
        // No allow patterns, no deny patterns and no named folders.
        scope = std::make_shared<PathScope>(std::vector<std::string>{}, std::vector<std::string>{},
                                            std::map<std::string, fs::path>{});
        AppBuilder b;
        b.plugin(fw::plugins::dialog::plugin());
        b.manage(scope);
        app = b.build(backend, AppPaths{});
        ASSERT_TRUE(app->run_setups().ok());
        for (const char* name : {"a.mp4", "b.MOV", "c.txt"})
            std::ofstream(dir.path / name) << name;
        fs::create_directories(dir.path / "sub");
        std::ofstream(dir.path / "sub/inner.mp4") << "x";
    }

    // Calls a dialog command; `answer_dialog` plays the user once the dialog is up.
    template <typename T>
    Reply call(const std::string& command, json args,
               const std::function<void(T*)>& answer_dialog) {
        // Filled by the responder, either within `handle` for a refusal or later from the main
        // loop that `spin_until` runs.
        std::optional<Reply> reply;
        app->handle(Request{.command = "plugin:dialog|" + command,
                            .webview = "main",
                            .origin = "app://localhost",
                            .body = std::move(args)},
                    Responder([&](Reply r) { reply = std::move(r); }));
        if (reply)
            return *reply; // refused before any dialog
        // The dialog is looked up by polling, then `answer_dialog` sends the response and the
        // second wait picks up the reply.
        T* dialog = nullptr;
        EXPECT_TRUE(spin_until([&] { return (dialog = find_toplevel<T>()) != nullptr; }));
        if (dialog)
            answer_dialog(dialog);
        EXPECT_TRUE(spin_until([&] { return reply.has_value(); }));
        // A missing answer becomes an error reply, so the test goes on to fail instead of reading
        // an empty optional.
        return reply ? *reply : Reply(fail("no answer"));
    }

    // For an error reply it records a failure and yields a null json, so the calling test
    // continues without touching a value that isn't there.
    json value(const Reply& r) {
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? std::get<json>(r.value()) : json();
    }

    static fs::path folder_of(GtkFileChooserDialog* d) {
        // GTK hands over a string to free, or null while the chooser has no folder.
        char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
        fs::path path(folder ? folder : "");
        g_free(folder);
        return path;
    }

    // Picks files that share one folder, as only the first path's parent is opened. `paths` must
    // not be empty.
    static void pick(GtkFileChooserDialog* d, const std::vector<fs::path>& paths) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_current_folder(chooser, paths.front().parent_path().c_str());
        spin_until([&] { return folder_of(d) == paths.front().parent_path(); });
        // A set, because the order in which GTK lists the selection doesn't matter here.
        auto selected = [&] {
            std::set<fs::path> set;
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next)
                set.insert(static_cast<const char*>(f->data));
            g_slist_free_full(files, g_free);
            return set;
        };
        // The chooser loads folders in the background: each pick counts once it shows.
        for (const auto& p : paths) {
            gtk_file_chooser_select_filename(chooser, p.c_str());
            spin_until([&] { return selected().contains(p); });
        }

        // Compares the whole selection, so an extra row left selected is caught before the dialog
        // is accepted.
        EXPECT_EQ(selected(), std::set<fs::path>(paths.begin(), paths.end()));
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    }

    // Selects every row the dialog lists, as a user's Ctrl+A would.
    static void pick_all(GtkFileChooserDialog* d, std::size_t expected) {
        // Searches depth first and keeps the first tree view as the file list.
        // gtk_container_forall also visits a container's internal children, which a plain foreach
        // would miss. Its callback has to be a plain function, so the recursive `search` travels
        // as the data pointer.
        GtkTreeView* view = nullptr;
        std::function<void(GtkWidget*)> search = [&](GtkWidget* w) {
            if (!view && GTK_IS_TREE_VIEW(w))
                view = GTK_TREE_VIEW(w);
            if (!view && GTK_IS_CONTAINER(w))
                gtk_container_forall(
                    GTK_CONTAINER(w),
                    [](GtkWidget* c, gpointer f) {
                        (*static_cast<std::function<void(GtkWidget*)>*>(f))(c);
                    },
                    &search);
        };
        search(GTK_WIDGET(d));
        ASSERT_NE(view, nullptr);
        auto count = [&] {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            auto n = g_slist_length(files);
            g_slist_free_full(files, g_free);
            return n;
        };
        // Rows arrive while the folder loads, so everything is selected anew on each turn until
        // `expected` files are counted.
        spin_until([&] {
            gtk_tree_selection_select_all(gtk_tree_view_get_selection(view));
            return count() == expected;
        });
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    }

    // Asks the same scope object the app was given, so it sees what the plugin admitted.
    bool admitted(const fs::path& p) const { return scope->check(p.string()).ok(); }

    FakeBackend backend;
    std::shared_ptr<PathScope> scope;
    std::unique_ptr<App> app;
    TempDir dir;
};

// Follows one pick from options to admission: title, action, filter and starting folder as asked,
// then the path as a single string and not a list.
TEST_F(Dialog, OpenAnswersThePickedFileAndAdmitsOnlyIt) {
    const fs::path a = dir.path / "a.mp4";
    auto r = call<GtkFileChooserDialog>(
        "open",
        json{{"options",
              {{"title", "Choose a movie"},
               {"defaultPath", dir.path.string()},
               {"filters", {{{"name", "Movies"}, {"extensions", {"mp4", "mov"}}}}}}}},
        [&](GtkFileChooserDialog* d) {
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Choose a movie");
            EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)),
                      GTK_FILE_CHOOSER_ACTION_OPEN);
            GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d));
            ASSERT_NE(filter, nullptr);
            EXPECT_STREQ(gtk_file_filter_get_name(filter), "Movies");
            // The folder loads in the background. Waiting for it before `pick` shows that
            // defaultPath took effect, since `pick` sets the folder itself.
            EXPECT_TRUE(spin_until([&] { return folder_of(d) == dir.path; })) << folder_of(d);
            pick(d, {a});
        });
    EXPECT_EQ(value(r), a.string());
    EXPECT_TRUE(admitted(a));
    EXPECT_FALSE(admitted(dir.path / "c.txt")) << "only what was picked";
}

TEST_F(Dialog, MultipleAnswersAListAndCancelAnswersNull) {
    // Choosers list folders whatever the filter says, so "sub" would be selected along with the
    // two files.
    fs::remove_all(dir.path / "sub");
    // Everything the Movies filter lists: the .mp4 and the .MOV, not the .txt.
    auto r = call<GtkFileChooserDialog>(
        "open",
        json{{"options",
              {{"multiple", true},
               {"defaultPath", dir.path.string()},
               {"filters", {{{"name", "Movies"}, {"extensions", {"mp4", "mov"}}}}}}}},
        [&](GtkFileChooserDialog* d) { pick_all(d, 2); });
    auto paths = value(r).get<std::vector<std::string>>();
    // The rows' order is the chooser's own, so sort before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{dir.path / "a.mp4", dir.path / "b.MOV"}));
    EXPECT_TRUE(admitted(dir.path / "b.MOV"));
    EXPECT_FALSE(admitted(dir.path / "c.txt"));

    // Both commands answer cancellation with null, which is a successful reply and not an error.
    // The empty arguments also show that options may be left out.
    for (const char* command : {"open", "save"}) {
        auto cancelled =
            call<GtkFileChooserDialog>(command, json::object(), [](GtkFileChooserDialog* d) {
                gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
            });
        EXPECT_EQ(value(cancelled), nullptr) << command;
    }
}

// Picking "sub" admits inner.mp4 below it, while its sibling a.mp4 stays out: the admission goes
// down the tree and not up.
TEST_F(Dialog, AFolderIsAdmittedWithWhatIsBelowItWhenRecursive) {
    auto r = call<GtkFileChooserDialog>(
        "open",
        json{{"options",
              {{"directory", true}, {"recursive", true}, {"defaultPath", dir.path.string()}}}},
        [&](GtkFileChooserDialog* d) {
            EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)),
                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
            pick(d, {dir.path / "sub"});
        });
    EXPECT_EQ(value(r), (dir.path / "sub").string());
    EXPECT_TRUE(admitted(dir.path / "sub/inner.mp4"));
    EXPECT_FALSE(admitted(dir.path / "a.mp4"));
}

// The target doesn't exist while the dialog is open, so accepting raises no overwrite question,
// and the name has to come from defaultPath alone.
TEST_F(Dialog, SaveSuggestsTheNameInTheFolderAndAnswersThePathChosen) {
    const fs::path target = dir.path / "my copy.mp4";
    auto r = call<GtkFileChooserDialog>(
        "save", json{{"options", {{"defaultPath", target.string()}}}},
        [&](GtkFileChooserDialog* d) {
            auto* chooser = GTK_FILE_CHOOSER(d);
            EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
            char* name = gtk_file_chooser_get_current_name(chooser);
            EXPECT_STREQ(name, "my copy.mp4");
            g_free(name);
            // The full path is known only once the folder has loaded; accepting earlier could
            // answer without it.
            spin_until([&] {
                char* f = gtk_file_chooser_get_filename(chooser);
                bool ok = f && fs::path(f) == target;
                g_free(f);
                return ok;
            });
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        });
    EXPECT_EQ(value(r), target.string());
    // The file is created only after the answer, so this checks that the admission made for a
    // missing path holds once it exists.
    std::ofstream(target) << "written later through the file plugin";
    EXPECT_TRUE(admitted(target));
}

// Reads the text, kind and title back from the live widget, then presses OK, the one response
// answered with true.
TEST_F(Dialog, MessageShowsTheTextAndAnswersWhenAcknowledged) {
    auto r = call<GtkMessageDialog>(
        "message", json{{"message", "Export finished."}, {"title", "Velmora"}, {"kind", "warning"}},
        [](GtkMessageDialog* d) {
            char* text = nullptr;
            GtkMessageType type;
            g_object_get(d, "text", &text, "message-type", &type, nullptr);
            EXPECT_STREQ(text, "Export finished.");
            EXPECT_EQ(type, GTK_MESSAGE_WARNING);
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Velmora");
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        });
    EXPECT_EQ(value(r), true);
    // "question" is not an accepted kind, so the call is refused and the empty callback is not
    // run.
    EXPECT_FALSE(call<GtkMessageDialog>("message", json{{"message", "x"}, {"kind", "question"}},
                                        [](GtkMessageDialog*) {})
                     .ok());
}

// Four malformed shapes: a flag given as text, a filter without extensions, a numeric title, and
// options that aren't an object. `call` returns early for each because the reply comes within
// `handle`.
TEST_F(Dialog, BadOptionsAreRefusedBeforeAnyDialog) {
    for (const json& options : {json{{"multiple", "yes"}}, json{{"filters", {{{"name", "x"}}}}},
                                json{{"title", 3}}, json("x")}) {
        auto r = call<GtkFileChooserDialog>("open", json{{"options", options}},
                                            [](GtkFileChooserDialog*) {});
        EXPECT_FALSE(r.ok()) << options;
    }
}

// Letters become two-case sets and digits stay as they are. A lone "*" means any file, but inside
// an extension it is escaped.
TEST(DialogFilter, ExtensionsMatchInAnyCaseAndLiterally) {
    using fw::plugins::dialog::extension_pattern;
    EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(extension_pattern("*"), "*");
    EXPECT_EQ(extension_pattern("a*b"), "*.[aA]\\*[bB]");
}

} // namespace

// The environment has to be settled before GTK starts, since it is read from there. With the
// portal off, the native chooser falls back to a GtkFileChooserDialog in this process, which the
// tests can find and drive.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The file chooser keeps recent files and settings: in a private place, not the user's.
    TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Declared after `home`, so the server is stopped before the private folder is removed, and
    // both outlast the tests.
    std::optional<PrivateDisplay> display;
    const char* given = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none.
    if (!given || !*given)
        display.emplace();
    // The checking form returns false without a display where gtk_init would end the program, so
    // the tests that need no display still run.
    have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
