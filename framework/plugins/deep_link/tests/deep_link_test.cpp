/*
 * Runs the deep link plugin inside a real App on a fake backend and checks its replies, its events
 * and the exact bytes of the files it writes. The fixture points the XDG variables at a new
 * temporary folder before an app starts, so registration happens there and not in the user's own
 * files. A test calls `start`, which builds the app and runs its setups, then sends commands
 * through `call` and unpacks the replies with `value`.
 */
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/deep_link.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fw;
namespace fs = std::filesystem;

namespace {

// velmora is the only desktop scheme, which is why registering https, mailto or otherapp is
// refused further down.
const json settings = {{"desktop", {{"schemes", {"velmora"}}}},
                       {"mobile", json::array({{{"host", "signed-in"}, {"scheme", {"velmora"}}}})}};

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A write goes through a temporary file and a rename, which gives the path another inode. The same
// number before and after therefore shows that nothing was written.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// A temporary user: the XDG folders point into it while the test runs.
class DeepLink : public ::testing::Test {
  protected:
    DeepLink() {
        std::string tmpl = (fs::temp_directory_path() / "fw-deep-link-XXXXXX").string();
        // mkdtemp fills in the X's in place, so it needs a string it may change.
        root = ::mkdtemp(tmpl.data());
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // Registration names the entry after the running executable, which here is the test binary
        // and not "velmora".
        entry = root / "data/applications" /
                (fs::read_symlink("/proc/self/exe").filename().string() + ".desktop");
        mimeapps = root / "config/mimeapps.list";
    }
    ~DeepLink() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root);
    }

    std::unique_ptr<App> start(std::vector<std::string> args) {
        AppBuilder b;
        b.info({.name = "Velmora", .version = "1", .identifier = "org.example.velmora"});
        b.plugin(fw::plugins::deep_link::plugin(settings, std::move(args)));
        auto app = b.build(backend, AppPaths{});
        // Checked on each start, including the one whose registration can't be written: that must
        // not fail the setups.
        EXPECT_TRUE(app->run_setups().ok());
        return app;
    }

    Reply call(App& app, const std::string& command, json args = json::object()) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app.handle(Request{.command = "plugin:deep-link|" + command,
                           .webview = "main",
                           .origin = "app://localhost",
                           .body = std::move(args)},
                   Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // The reply may come later, so the wait goes in steps of 1 ms and drains the backend in
        // between; simply blocking on the future would leave queued work undone. The promise is
        // captured by reference, which holds because the function doesn't return before it is set.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }
    // A failed reply is recorded with its text and becomes null, so the test goes on to its
    // comparison instead of throwing.
    json value(const Reply& r) {
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? std::get<json>(r.value()) : json();
    }

    FakeBackend backend;
    fs::path root, entry, mimeapps;
};

TEST_F(DeepLink, CurrentLinksAreTheStartsLinksThenEachLaterStartsOnes) {
    // Two of the six arguments are links. The scheme matches in any letter case and needs no
    // slashes after its colon, and the link is passed on as spelled. A flag, a path, another
    // scheme and the bare word "velmora" are left out.
    auto app = start({"--flag", "velmora://j/room1?cloud=https%3A%2F%2Fx", "/tmp/movie.mp4",
                      "VELMORA:signed-in?code=1", "other://velmora", "velmora"});
    EXPECT_EQ(value(call(*app, "get_current")),
              (json{"velmora://j/room1?cloud=https%3A%2F%2Fx", "VELMORA:signed-in?code=1"}));

    std::vector<json> events;
    app->listen(fw::plugins::deep_link::new_url_event, [&](const json& p) { events.push_back(p); });
    fw::plugins::deep_link::on_urls(*app, {"/usr/bin/velmora", "notes.txt"});
    EXPECT_TRUE(events.empty()) << "a start without links changes nothing";
    fw::plugins::deep_link::on_urls(*app, {"/usr/bin/velmora", "velmora://shared"});
    EXPECT_EQ(events, std::vector<json>{json{"velmora://shared"}});
    // The later start's links replace the first ones; they aren't appended.
    EXPECT_EQ(value(call(*app, "get_current")), json{"velmora://shared"});

    auto plain = start({"/tmp/movie.mp4"});
    // Without links the answer is null, not an empty array.
    EXPECT_EQ(value(call(*plain, "get_current")), nullptr);
}

TEST_F(DeepLink, StartRegistersTheSchemeAndKeepsTheRestOfMimeappsList) {
    fs::create_directories(mimeapps.parent_path());
    // The comment line, the blank line and the second group are there to show that an edit leaves
    // them as they are.
    const std::string before = "# the user's own\n[Default Applications]\n"
                               "text/html=firefox.desktop\n\n[Added Associations]\n"
                               "video/mp4=vlc.desktop;mpv.desktop;\n";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // app reads it. The mode set next, 0600, differs from the 0644 a new file would get, so losing
    // it would show.
    std::ofstream(mimeapps) << before;
    ::chmod(mimeapps.c_str(), 0600);

    auto app = start({});
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(read(entry), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + exe +
                               " %U\nTerminal=false\nMimeType=x-scheme-handler/velmora;\n");
    // The new line follows the group's last setting and comes before the blank line.
    EXPECT_EQ(read(mimeapps), "# the user's own\n[Default Applications]\n"
                              "text/html=firefox.desktop\nx-scheme-handler/velmora=" +
                                  entry.filename().string() +
                                  "\n\n[Added Associations]\nvideo/mp4=vlc.desktop;mpv.desktop;\n");
    struct stat st {};
    ::stat(mimeapps.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file keeps its mode";
    EXPECT_EQ(value(call(*app, "is_registered", {{"protocol", "velmora"}})), true);
    for (const auto& f : fs::directory_iterator(mimeapps.parent_path()))
        EXPECT_FALSE(f.path().filename().string().starts_with(".")) << "temporary file left";

    // The desktop's own lookup agrees.
    std::string command = "gio mime x-scheme-handler/velmora 2>&1";
    // The child process inherits the XDG variables, so gio looks in the temporary folders. Its
    // error output is joined in to show up in a failure message.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        std::string out;
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
        EXPECT_NE(out.find("Default application for"), std::string::npos) << out;
        EXPECT_NE(out.find(entry.filename().string()), std::string::npos) << out;
    }

    // A later start finds everything in place and writes nothing.
    const auto entry_inode = inode(entry), list_inode = inode(mimeapps);
    start({});
    EXPECT_EQ(inode(entry), entry_inode);
    EXPECT_EQ(inode(mimeapps), list_inode);

    EXPECT_TRUE(call(*app, "unregister", {{"protocol", "velmora"}}).ok());
    // Exact equality is possible because `before` ends in a newline; the text is split into lines
    // and joined again, which would add a missing one.
    EXPECT_EQ(read(mimeapps), before) << "unregistering gives back the user's file";
    EXPECT_EQ(value(call(*app, "is_registered", {{"protocol", "velmora"}})), false);
    EXPECT_TRUE(call(*app, "register", {{"protocol", "velmora"}}).ok());
    EXPECT_EQ(value(call(*app, "is_registered", {{"protocol", "velmora"}})), true);

    for (const char* other : {"https", "mailto", "otherapp"}) {
        auto r = call(*app, "register", {{"protocol", other}});
        // Has to be an ASSERT, since the next line reads the error of the reply.
        ASSERT_FALSE(r.ok()) << other;
        EXPECT_EQ(r.error().text(),
                  std::string("the scheme ") + other + " isn't one of this program's schemes");
    }
}

TEST_F(DeepLink, ARegistrationOfAnotherProgramOrALinkedFileIsHandledWithCare) {
    // Another program holds the default: is_registered says so, and unregister leaves it.
    fs::create_directories(mimeapps.parent_path());
    const std::string theirs = "[Default Applications]\nx-scheme-handler/velmora=other.desktop\n";
    auto real = root / "dotfiles/mimeapps.list";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << theirs;
    fs::create_symlink(real, mimeapps);
    ::setenv("XDG_DATA_HOME", (root / "not-a-folder/data").c_str(), 1);
    // With a plain file at this path, no folder can be created below it, so writing the entry is
    // bound to fail.
    std::ofstream(root / "not-a-folder") << "x";

    auto app = start({}); // can't write the entry: the start goes on all the same
    // The entry is written before the list, so its failure leaves the other program's default in
    // place.
    EXPECT_EQ(read(mimeapps), theirs);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    EXPECT_EQ(value(call(*app, "is_registered", {{"protocol", "velmora"}})), false);
    // Having nothing to remove counts as success, not as an error.
    EXPECT_TRUE(call(*app, "unregister", {{"protocol", "velmora"}}).ok());
    EXPECT_EQ(read(real), theirs);

    // An explicit register does take the default over from the other program.
    EXPECT_TRUE(call(*app, "register", {{"protocol", "velmora"}}).ok());
    EXPECT_TRUE(fs::is_symlink(mimeapps)) << "the link stays; its target is written";
    EXPECT_NE(read(real).find("velmora=" + entry.filename().string()), std::string::npos);
}

} // namespace
