// The desktop's sign-in plugin: both sheet commands refuse with one sentence, whatever they are given.
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "plugins/sign_in.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace fw;

namespace {

// Sends commands through the application's own request handling, so their registration under the
// plugin's name is tested along with the refusal.
TEST(SignInPlugin, SheetCommandsAreOnlyOnThePhone) {
    FakeBackend backend;
    AppBuilder b;
    b.info({.name = "Test", .version = "1", .identifier = "org.example.signin"});
    b.plugin(plugins::sign_in::init());
    auto app = b.build(backend, AppPaths{});
    // The setup is what stores SignIn, so it has to run before the state is looked up.
    ASSERT_TRUE(app->run_setups().ok());
    EXPECT_NE(app->state().get<plugins::sign_in::SignIn>(), nullptr);

    const std::pair<std::string, json> calls[] = {
        {"start", {{"url", "https://cloud.example/api/auth/app-sign-in/start"}, {"scheme", "velmora"}}},
        {"start", json::object()},
        {"apple", json::object()},
    };
    for (const auto& [command, args] : calls) {
        // The responder refers to this round's promise, so the round waits for its answer before
        // the promise goes away.
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = "plugin:sign-in|" + command, .webview = "main", .origin = "app://localhost", .body = args},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // The commands are registered for the main thread, which this test plays: it drains the
        // backend between 1 ms waits.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        Reply reply = answer.get();
        ASSERT_FALSE(reply.ok()) << command;
        EXPECT_EQ(reply.error().text(), "The sign-in sheet is only in the iPhone and iPad app.") << command;
    }
    // A framework error keeps its own text.
    EXPECT_EQ(plugins::sign_in::error_text(fw::Error::message("no window")), "no window");
}

} // namespace
