/*
 * Tests the opener plugin through the app's request handling, from the scope check to the launch.
 * Most tests set the log variable, so nothing is started and the log file shows what would have
 * been opened, in order. The last test clears that variable, starts a private session bus and
 * plays the file manager on it, so the real D-Bus call is made and answered within the test. The
 * pattern matcher is also tested directly with a table.
 */
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/opener.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace fw;
namespace fs = std::filesystem;
using fw::plugins::opener::matches;

namespace {

// The scope values the grants give open_url from the main window.
const json url_scope = {{"command", json::array({{{"url", "x-apple.systempreferences:*"}},
                                                 {{"url", "ms-settings:*"}}})},
                        {"plugin", json::array({{{"url", "mailto:*"}},
                                                {{"url", "tel:*"}},
                                                {{"url", "http://*"}},
                                                {{"url", "https://*"}}})}};

// Gives each test an app with only the opener plugin added, and a folder named after the process
// id that holds the log and the test's files. The folder and the variable go away again in the
// destructor.
class Opener : public ::testing::Test {
  protected:
    Opener() {
        dir = fs::temp_directory_path() / ("fw-opener-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // The file is not created here; it appears with the first logged line.
        log = dir / "opened.log";
        ::setenv("VELMORA_OPENER_LOG", log.c_str(), 1);
        AppBuilder b;
        b.info({.name = "Test", .version = "1", .identifier = "org.example.opener"});
        b.plugin(fw::plugins::opener::plugin());
        app = b.build(backend, AppPaths{});
        EXPECT_TRUE(app->run_setups().ok());
    }
    ~Opener() override {
        ::unsetenv("VELMORA_OPENER_LOG");
        fs::remove_all(dir);
    }

    // Sends one command as the main window would and waits for its reply. The responder refers to
    // the local promise, so this function must not return before the answer has come.
    Reply call(const std::string& command, json args, const json& scope) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = "plugin:opener|" + command,
                            .webview = "main",
                            .origin = "app://localhost",
                            .body = std::move(args),
                            .scope = scope},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // The commands run on the main loop, which this thread has to drive itself, so it
        // alternates between a short wait and draining the backend.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }

    // A log that was never written can't be opened and gives an empty list, which is how a test
    // sees that nothing was launched.
    std::vector<std::string> opened() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    // Declared before the app, which is built on it, so that it is destroyed after the app.
    FakeBackend backend;
    std::unique_ptr<App> app;
    fs::path dir, log;
};

TEST(OpenerPattern, StarIsAnyRunAndEverythingElseIsLiteral) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // The pairs cover both ends of the text, letter case, an empty run and an empty pattern. The
    // long row of a's without a b makes the last star retry at each position, which has to stay
    // quick.
    const std::vector<Case> cases = {
        {"https://*", "https://", true},
        {"https://*", "https://a/b?c=d#e", true},
        {"https://*", "https:/a", false},
        {"https://*", "xhttps://a", false},
        {"https://*", "HTTPS://a", false},
        {"*", "", true},
        {"a*b*c", "a--b--b--c", true},
        {"a*b*c", "a--b--b--cd", false},
        {"a?c", "abc", false}, // only the star is special
        {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST_F(Opener, OpensOnlyUrlsTheScopeAdmits) {
    const std::vector<std::string> allowed = {
        "https://example.com/watch?v=1#t",
        "http://127.0.0.1:8080/",
        "mailto:someone@example.com?subject=Hi",
        "tel:+15551234567",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera",
        "ms-settings:privacy-microphone",
    };
    // Matching is literal, so a leading space, capital letters in the scheme or a missing slash
    // are enough to refuse a URL that otherwise looks like an admitted one.
    const std::vector<std::string> refused = {
        "file:///etc/passwd", "javascript:alert(1)",  "otherapp://open?x=1",
        "ftp://example.com/", "HTTPS://example.com/", " https://example.com/",
        "https:/example.com", "data:text/html,<p>x",  "",
    };
    for (const auto& url : allowed) {
        auto r = call("open_url", json{{"url", url}}, url_scope);
        EXPECT_TRUE(r.ok()) << url << ": " << (r.ok() ? "" : r.error().text());
    }
    for (const auto& url : refused) {
        auto r = call("open_url", json{{"url", url}}, url_scope);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().text(), "Not allowed to open url " + url);
    }
    // Comparing the whole log also proves that none of the refused URLs left a line.
    EXPECT_EQ(opened(), allowed) << "every admitted URL, in order, and nothing else";

    // A call without scope values admits nothing; each list admits on its own.
    EXPECT_FALSE(call("open_url", json{{"url", "https://a"}}, nullptr).ok());
    // Passes with the plugin list alone: a missing command list is skipped and doesn't refuse the
    // call.
    EXPECT_TRUE(
        call("open_url", json{{"url", "https://a"}}, json{{"plugin", url_scope["plugin"]}}).ok());
    EXPECT_TRUE(
        call("open_url", json{{"url", "ms-settings:x"}}, json{{"command", url_scope["command"]}})
            .ok());
    // The tel pattern stands only in the plugin list, so the command list by itself doesn't admit
    // it.
    EXPECT_FALSE(
        call("open_url", json{{"url", "tel:1"}}, json{{"command", url_scope["command"]}}).ok());
}

TEST_F(Opener, WithNamesOnlyAnApplicationRegisteredForTheUrl) {
    // The URL is within the scope, so the refusal comes from the application lookup, which runs
    // before anything is logged.
    auto r =
        call("open_url", json{{"url", "https://example.com/"}, {"with", "/bin/sh"}}, url_scope);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no application named /bin/sh opens https://example.com/");
    EXPECT_TRUE(opened().empty());
}

TEST_F(Opener, PathsAreOpenedWithinTheirScopeAndRevealedWhenTheyExist) {
    // The space in the name shows that the log holds the plain path and not the escaped URI.
    auto file = dir / "clip one.mp4";
    std::ofstream(file) << "x";
    const json path_scope = {{"plugin", json::array({{{"path", dir.string() + "/*"}}})}};

    EXPECT_TRUE(call("open_path", json{{"path", file.string()}}, path_scope).ok());
    auto refused = call("open_path", json{{"path", "/etc/passwd"}}, path_scope);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Not allowed to open path /etc/passwd");
    // The same file is refused here because the URL scope has no path entries; a pattern under
    // another key doesn't count.
    EXPECT_FALSE(call("open_path", json{{"path", file.string()}}, url_scope).ok());

    EXPECT_TRUE(call("reveal_item_in_dir", json{{"paths", {file.string()}}}, nullptr).ok());
    // Three kinds of refusal: an absolute path that doesn't exist, a relative path, and an empty
    // list.
    for (const json& paths :
         {json::array({(dir / "missing").string()}), json::array({"relative.mp4"}), json::array()})
        EXPECT_FALSE(call("reveal_item_in_dir", json{{"paths", paths}}, nullptr).ok()) << paths;
    // One line comes from open_path and one from the successful reveal; the refused calls add
    // none.
    EXPECT_EQ(opened(), (std::vector<std::string>{file.string(), file.string()}));
}

// A session bus of our own, for the length of one test.
class PrivateBus {
  public:
    // Starts a dbus-daemon and reads its address from a pipe. If the pipe or the start fails, the
    // address stays empty and the test skips itself.
    PrivateBus() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The daemon's standard output becomes the write end of the pipe, and print-address=1
        // makes it write its address there.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                        nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // Reads one byte at a time up to the line's end. The daemon keeps running with the pipe
        // open, so waiting for the end of the stream would not return. If it exits early, the read
        // ends because the parent has closed its own write end.
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(fds[0]);
    }
    // Waiting after the signal collects the child, so no zombie is left behind.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string address;

  private:
    pid_t pid_ = -1;
};

// What a file manager was asked to show.
std::vector<std::string> shown_uris;

void file_manager_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "ShowItems") {
        GVariantIter* uris = nullptr;
        const char* startup = nullptr;
        // The iterator is newly allocated and freed below. The strings read with & are borrowed
        // from the parameters, so each URI is copied into the list.
        g_variant_get(params, "(as&s)", &uris, &startup);
        for (const char* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);)
            shown_uris.emplace_back(uri);
        g_variant_iter_free(uris);
    }
    // A null value sends an empty reply, which is enough for the plugin to take the items as
    // shown.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItems) {
    PrivateBus bus;
    if (bus.address.empty())
        GTEST_SKIP() << "no dbus-daemon";
    ::unsetenv("VELMORA_OPENER_LOG");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

    // A stand-in file manager on that bus.
    GError* error = nullptr;
    GDBusConnection* service = g_dbus_connection_new_for_address_sync(
        bus.address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    // The description has to agree with the plugin's call, a list of strings and one string,
    // because GDBus checks incoming calls against it.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    GDBusInterfaceVTable vtable{file_manager_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(service, "/org/freedesktop/FileManager1", node->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    // The name is requested after the object is registered, so whoever finds the name also finds
    // the object behind it.
    GVariant* owned = g_dbus_connection_call_sync(
        service, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    auto a = dir / "clip one.mp4", b = dir / "b.mp4";
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    std::optional<Reply> reply;
    // Calls the app directly instead of through the fixture's helper, because the answer depends
    // on D-Bus traffic that only the loop below moves along.
    app->handle(Request{.command = "plugin:opener|reveal_item_in_dir",
                        .webview = "main",
                        .origin = "app://localhost",
                        .body = json{{"paths", {a.string(), b.string()}}}},
                Responder([&](Reply r) { reply = std::move(r); }));
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !reply && std::chrono::steady_clock::now() < end;)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error().text() : "no answer");
    // The URIs arrive in the order of the request, with the space escaped as %20.
    EXPECT_EQ(shown_uris, (std::vector<std::string>{"file://" + dir.string() + "/clip%20one.mp4",
                                                    "file://" + b.string()}));
    g_dbus_node_info_unref(node);
    g_object_unref(service);
}

} // namespace
