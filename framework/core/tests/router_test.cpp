/*
 * Drives a whole application through the fake backend: commands from pages, raw bytes, channels,
 * events and plugin set-up. Harness builds the application, runs the set-ups and turns an
 * asynchronous command into a blocking call by draining posted jobs until the reply comes.
 * Messages to pages end up as recorded scripts, so tests drain the backend once more before
 * reading them. A page has to be announced with webview_created before a test expects scripts for
 * it.
 */
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/channel.hpp"
#include "fw/core_plugins.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace fw;

namespace {

struct Harness {
    // Declared before app so that it is destroyed after it, since the application is built on a
    // reference to this backend.
    FakeBackend backend;
    std::unique_ptr<App> app;

    explicit Harness(AppBuilder builder) {
        builder.info({.name = "Test", .version = "1.2.3", .identifier = "org.example.test"});
        app = builder.build(backend, AppPaths{});
        // Set-ups run here, so a Harness suits only builders whose plugins all set up
        // successfully.
        EXPECT_TRUE(app->run_setups().ok());
    }

    // Calls a command as a page would and waits for the answer (running posted jobs meanwhile).
    Reply call(std::string command, Body body = json::object(), std::string webview = "main",
               std::string origin = "app://localhost") {
        // The responder refers to this local promise, which is sound because the function doesn't
        // return before the reply is set. Every command called this way must answer, as nothing
        // else ends the loop.
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = std::move(command),
                            .webview = std::move(webview),
                            .origin = std::move(origin),
                            .body = std::move(body)},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // No event loop runs in these tests, so jobs posted for the main thread would wait forever
        // without the drain. The short wait gives worker threads time to answer between rounds.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }
};

Plugin sample_plugin() {
    Plugin p{.name = "sample"};
    p.commands["main_cmd"] = Command::sync(RunOn::main, [](App&, const Request& r) -> Reply {
        return Body(json{{"thread", "main"}, {"args", r.args()}});
    });
    p.commands["task_cmd"] = Command::sync(
        RunOn::task, [](App&, const Request&) -> Reply { return Body(json("task")); });
    // The exception is expected to come back as an error reply carrying its text, "command
    // plugin:sample|throws failed: boom".
    p.commands["throws"] = Command::sync(
        RunOn::blocking, [](App&, const Request&) -> Reply { throw std::runtime_error("boom"); });
    p.commands["needs_name"] = Command::sync(RunOn::main, [](App&, const Request& r) -> Reply {
        auto name = arg<std::string>(r, "name");
        // A missing or unsuitable argument becomes the reply itself. The table calls this command
        // with an empty object, so it gets the message about the missing key.
        if (!name)
            return name.error();
        return Body(json(*name));
    });
    return p;
}

} // namespace

TEST(Router, AnswersEachKindOfCallOrRefusesWithAClearMessage) {
    AppBuilder b;
    b.plugin(sample_plugin());
    b.commands({{"bare", Command::sync(RunOn::main, [](App&, const Request&) -> Reply {
                     return Body(json("bare answer"));
                 })}});
    // An error from this function refuses the call and its text becomes the reply; a JSON value,
    // here null, lets it proceed. Only the splash page is refused, so the ACL message expected for
    // plugin:missing from main doesn't come from here.
    b.authority([](const Request& r, std::string_view plugin, std::string_view) -> Result<json> {
        if (r.webview == "splash")
            return fail("Command " + r.command + " not allowed by ACL");
        return json(nullptr);
    });
    Harness h(std::move(b));

    struct Case {
        std::string command;
        std::string webview;
        std::string origin;
        json expected; // the answer, or {"error": text}
    };
    // The app plugin isn't registered by this test, yet it answers with the name and version that
    // Harness set. An unknown command of a known plugin is reported by its short name, nope,
    // whereas plugin:sample without a bar is reported whole.
    const std::vector<Case> cases = {
        {"bare", "main", "app://localhost", "bare answer"},
        {"plugin:sample|task_cmd", "main", "app://localhost", "task"},
        {"plugin:app|version", "main", "app://localhost", "1.2.3"},
        {"plugin:app|name", "prompter", "app://localhost", "Test"},
        {"nope", "main", "app://localhost", {{"error", "command nope not found"}}},
        {"plugin:sample|nope", "main", "app://localhost", {{"error", "command nope not found"}}},
        {"plugin:missing|x",
         "main",
         "app://localhost",
         {{"error", "Command plugin:missing|x not allowed by ACL"}}},
        {"plugin:sample",
         "main",
         "app://localhost",
         {{"error", "command plugin:sample not found"}}},
        {"plugin:sample|task_cmd",
         "splash",
         "app://localhost",
         {{"error", "Command plugin:sample|task_cmd not allowed by ACL"}}},
        {"bare",
         "main",
         "https://evil.example",
         {{"error", "Commands are answered only for the app's own pages."}}},
        {"plugin:sample|throws",
         "main",
         "app://localhost",
         {{"error", "command plugin:sample|throws failed: boom"}}},
        {"plugin:sample|needs_name",
         "main",
         "app://localhost",
         {{"error", "invalid args `name` for command `plugin:sample|needs_name`: command "
                    "plugin:sample|needs_name missing required key name"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.webview + " at " + c.origin);
        Reply r = h.call(c.command, json::object(), c.webview, c.origin);
        // An object with an error key marks an expected refusal, so this table can't describe a
        // successful answer of that shape.
        if (c.expected.is_object() && c.expected.contains("error")) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.expected["error"].get<std::string>());
        } else {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(std::get<json>(r.value()), c.expected);
        }
    }
}

TEST(Router, RawBytesTravelBothWaysUnchanged) {
    AppBuilder b;
    b.plugin(automation_plugin());
    Harness h(std::move(b));
    Bytes payload(1 << 20);
    // As 131 is odd, every run of 256 bytes holds each byte value once: 7, 138, 13 and so on.
    // Zeros and bytes above 127 would expose any handling of the payload as text.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // The payload is passed without a move because it is compared with the reply below.
    Reply r = h.call("plugin:automation|echo", payload);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(std::holds_alternative<Bytes>(r.value()));
    EXPECT_EQ(std::get<Bytes>(r.value()), payload);
}

TEST(Channels, TenThousandMessagesArriveInOrderAtTheCallerOnly) {
    AppBuilder b;
    b.plugin(automation_plugin());
    Harness h(std::move(b));
    h.app->webview_created("main");
    h.app->webview_created("other");
    // The object with $channel stands for a channel in the arguments. Its number, 7, comes back as
    // the id of each message.
    Reply r = h.call("plugin:automation|channel_burst",
                     json{{"count", 10000}, {"channel", {{"$channel", 7}}}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The reply may arrive while messages are still queued for the main thread, so the rest is
    // delivered here.
    h.backend.drain();

    std::vector<json> messages;
    const std::string prefix = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.deliver(";
    for (const auto& script : h.backend.scripts["main"]) {
        ASSERT_TRUE(script.starts_with(prefix));
        // Each script is the prefix, a JSON array and two closing characters, which the length
        // leaves out. One script may carry several messages, so the batches are flattened before
        // counting.
        json batch = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
        for (auto& m : batch)
            messages.push_back(m);
    }
    ASSERT_EQ(messages.size(), 10000u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["t"], "c");
        ASSERT_EQ(messages[i]["id"], 7);
        // The message's own counter must equal its position, which rules out losses, repeats and
        // swaps at once.
        ASSERT_EQ(messages[i]["m"]["n"], i);
    }
    EXPECT_TRUE(h.backend.scripts["other"].empty()) << "a channel belongs to its caller";
}

TEST(Channels, RecordsKeepTheOrderTheirKeysWereSetIn) {
    AppBuilder b;
    Harness h(std::move(b));
    h.app->webview_created("main");
    // The keys are deliberately not set in alphabetical order: a sorting JSON type would write
    // alternatives first, and the exact text searched for below wouldn't be found.
    json record;
    record["text"] = "hello";
    record["isFinal"] = true;
    record["alternatives"] = json::array();
    Channel(*h.app, "main", 4).send(record);
    h.backend.drain();
    ASSERT_EQ(h.backend.scripts["main"].size(), 1u);
    EXPECT_NE(
        h.backend.scripts["main"][0].find(R"({"text":"hello","isFinal":true,"alternatives":[]})"),
        std::string::npos)
        << h.backend.scripts["main"][0];
}

TEST(Events, GoToEveryLivePageAndNativeListenersAndTrackPageInterest) {
    AppBuilder b;

    Harness h(std::move(b));
    for (auto label : {"main", "prompter", "splash"})
        h.app->webview_created(label);
    // Gone before the event is sent, so this page must receive nothing.
    h.app->webview_gone("splash");
    json seen;
    h.app->listen("ping", [&](const json& p) { seen = p; });

    // The event is sent by the prompter page. No page has called listen for it, yet main and
    // prompter each get one script.
    ASSERT_TRUE(
        h.call("plugin:event|emit", json{{"event", "ping"}, {"payload", {{"x", 1}}}}, "prompter")
            .ok());
    h.backend.drain();
    EXPECT_EQ(seen, (json{{"x", 1}}));
    EXPECT_EQ(h.backend.scripts["main"].size(), 1u);
    EXPECT_EQ(h.backend.scripts["prompter"].size(), 1u) << "the sender gets its own event too";
    EXPECT_TRUE(h.backend.scripts["splash"].empty());

    // Sent from main, the default page, so only that page's interest is recorded.
    ASSERT_TRUE(h.call("plugin:event|listen", json{{"event", "window-close-requested"}}).ok());
    EXPECT_TRUE(h.app->page_listens("main", "window-close-requested"));
    EXPECT_FALSE(h.app->page_listens("prompter", "window-close-requested"));
    h.app->page_started("main");
    EXPECT_FALSE(h.app->page_listens("main", "window-close-requested"))
        << "a reloaded page has none of the old page's listeners";
}

TEST(Events, AWindowThatIsDestroyedIsAnnouncedToTheOtherPages) {
    // Braces are needed: with parentheses this line would declare a function.
    Harness h{AppBuilder()};
    for (auto label : {"main", "prompter"})
        h.app->webview_created(label);
    // The page goes away before its window is reported destroyed, so the announcement can't be
    // sent to the page it is about.
    h.app->webview_gone("prompter");
    h.app->window_event({"prompter", fw::WindowEventKind::destroyed});
    h.backend.drain();
    ASSERT_EQ(h.backend.scripts["main"].size(), 1u);
    EXPECT_NE(h.backend.scripts["main"][0].find(R"("event":"window-destroyed")"), std::string::npos);
    EXPECT_NE(h.backend.scripts["main"][0].find(R"({"label":"prompter"})"), std::string::npos);
    EXPECT_TRUE(h.backend.scripts["prompter"].empty());
    h.app->window_event({"main", fw::WindowEventKind::moved});
    h.backend.drain();
    // The count is still the one from the destroyed window, so the move added no script.
    EXPECT_EQ(h.backend.scripts["main"].size(), 1u) << "only a destroyed window is announced";
}

TEST(Setup, PluginsAndStateComeUpInRegistrationOrderAndAFailureStops) {
    std::vector<std::string> order;
    auto named = [&](std::string name, bool ok = true) {
        Plugin p{.name = name};
        // The name and flag are captured by value because the set-up runs long after this helper
        // has returned; order outlives the application and is captured by reference.
        p.setup = [&order, name, ok](App& app) -> Result<void> {
            // The entry is made before the failure, so a broken plugin still shows up in the list.
            // The suffix tells whether the managed int was present at that moment.
            order.push_back(name + (app.state<int>() ? "+state" : ""));
            if (!ok)
                return fail("no device");
            return {};
        };
        return p;
    };
    AppBuilder b;
    // The state is registered between two plugins, so first must not see it and second must.
    b.plugin(named("first")).manage(std::make_shared<int>(5)).plugin(named("second"));
    b.plugin(named("broken", false)).plugin(named("never"));
    // Built by hand because Harness expects the set-ups to succeed.
    FakeBackend backend;
    auto app = b.build(backend, AppPaths{});
    auto r = app->run_setups();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "plugin broken failed to set up: no device");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second+state", "broken+state"}));
}
