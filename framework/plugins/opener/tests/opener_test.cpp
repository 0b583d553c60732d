#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/opener.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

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

class Opener : public ::testing::Test {
  protected:
    Opener() {
        dir = fs::temp_directory_path() / ("fw-opener-" + std::to_string(getpid()));
        fs::create_directories(dir);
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

    Reply call(const std::string& command, json args, const json& scope) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = "plugin:opener|" + command,
                            .webview = "main",
                            .origin = "app://localhost",
                            .body = std::move(args),
                            .scope = scope},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }

    std::vector<std::string> opened() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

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
    EXPECT_EQ(opened(), allowed) << "every admitted URL, in order, and nothing else";

    // A call without scope values admits nothing; each list admits on its own.
    EXPECT_FALSE(call("open_url", json{{"url", "https://a"}}, nullptr).ok());
    EXPECT_TRUE(
        call("open_url", json{{"url", "https://a"}}, json{{"plugin", url_scope["plugin"]}}).ok());
    EXPECT_TRUE(
        call("open_url", json{{"url", "ms-settings:x"}}, json{{"command", url_scope["command"]}})
            .ok());
    EXPECT_FALSE(
        call("open_url", json{{"url", "tel:1"}}, json{{"command", url_scope["command"]}}).ok());
}

TEST_F(Opener, WithNamesOnlyAnApplicationRegisteredForTheUrl) {
    auto r =
        call("open_url", json{{"url", "https://example.com/"}, {"with", "/bin/sh"}}, url_scope);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no application named /bin/sh opens https://example.com/");
    EXPECT_TRUE(opened().empty());
}

TEST_F(Opener, PathsAreOpenedWithinTheirScopeAndRevealedWhenTheyExist) {
    auto file = dir / "clip one.mp4";
    std::ofstream(file) << "x";
    const json path_scope = {{"plugin", json::array({{{"path", dir.string() + "/*"}}})}};

    EXPECT_TRUE(call("open_path", json{{"path", file.string()}}, path_scope).ok());
    auto refused = call("open_path", json{{"path", "/etc/passwd"}}, path_scope);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Not allowed to open path /etc/passwd");
    EXPECT_FALSE(call("open_path", json{{"path", file.string()}}, url_scope).ok());

    EXPECT_TRUE(call("reveal_item_in_dir", json{{"paths", {file.string()}}}, nullptr).ok());
    for (const json& paths :
         {json::array({(dir / "missing").string()}), json::array({"relative.mp4"}), json::array()})
        EXPECT_FALSE(call("reveal_item_in_dir", json{{"paths", paths}}, nullptr).ok()) << paths;
    EXPECT_EQ(opened(), (std::vector<std::string>{file.string(), file.string()}));
}

} // namespace
