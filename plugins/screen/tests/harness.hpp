// The screen plugin inside a real application with a toolkit-free backend: the test thread plays
// the main loop, running what is posted to it.
#pragma once

#include "fw/app.hpp"
#include "fw/backend.hpp"
#include "plugins/screen.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace screen_test {

using fw::json;

// Jobs may be posted from other threads; they run only when the test thread calls drain(). Most
// window calls succeed and do nothing, while window_call and screen_call fail with a fixed text,
// so code that needs a real window or screen gets an error here.
class TestBackend : public fw::Backend {
  public:
    void post(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    // Runs jobs until the queue is empty, including those that running jobs post, and tells
    // whether it ran one. A job that keeps reposting itself would keep this from returning.
    bool drain() {
        bool ran = false;
        for (;;) {
            std::function<void()> job;
            {
                // The lock covers only taking the job out. It is released before job() runs,
                // because a job may call post(), which takes the same non-recursive mutex.
                std::lock_guard lock(mutex_);
                if (jobs_.empty())
                    return ran;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            ran = true;
        }
    }
    void evaluate(const std::string&, std::string) override {}
    fw::Result<void> create_window(const fw::WindowConfig&) override { return {}; }
    std::vector<std::string> window_labels() const override { return {"main"}; }
    bool has_window(const std::string&) const override { return true; }
    fw::Result<bool> is_visible(const std::string&) override { return true; }
    fw::Result<void> show(const std::string&) override { return {}; }
    fw::Result<void> hide(const std::string&) override { return {}; }
    fw::Result<void> set_focus(const std::string&) override { return {}; }
    fw::Result<void> unminimize(const std::string&) override { return {}; }
    fw::Result<void> request_close(const std::string&) override { return {}; }
    fw::Result<void> destroy(const std::string&) override { return {}; }
    fw::Result<void> set_title(const std::string&, const std::string&) override { return {}; }
    fw::Result<std::string> title(const std::string&) override { return std::string(); }
    fw::Result<json> window_call(const std::string&, std::string_view, const json&) override {
        return fw::fail("no windows here");
    }
    fw::Result<json> screen_call(std::string_view, const json&) override {
        return fw::fail("no screens here");
    }
    void exit(int) override {}

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    // Taken at construction, so the backend has to be built on the thread that will drain it.
    std::thread::id main_ = std::this_thread::get_id();
};

// One command in flight. The responder shares ownership of the promise, so an answer that comes
// after this Call is gone still has somewhere to go. `promise` must stay declared before `answer`,
// which is initialised from it.
struct Call {
    std::shared_ptr<std::promise<fw::Reply>> promise = std::make_shared<std::promise<fw::Reply>>();
    std::shared_future<fw::Reply> answer = promise->get_future().share();
    // A wait of zero seconds only polls, so the main loop can go on between checks.
    bool ready() const {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
};

class Harness {
  public:
    Harness() {
        // mkdtemp writes the folder's real name over the X's, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vx-screen-app-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("couldn't make the app's folders");
        folder = pattern;
        fw::AppBuilder builder;
        builder.info({.name = "Velmora", .version = "0", .identifier = "test.velmora"});
        builder.plugin(plugins::screen::init());
        app = builder.build(backend, fw::AppPaths{.data = folder / "data",
                                                  .config = folder / "config",
                                                  .cache = folder / "cache",
                                                  .runtime = folder / "runtime"});
        if (!app->run_setups())
            throw std::runtime_error("the screen plugin didn't set up");
        app->webview_created("main");
    }
    // Jobs still being posted get 20 ms to run, then the exit hooks run while the application
    // exists. It is destroyed before its folders are deleted.
    ~Harness() {
        pump_for(std::chrono::milliseconds(20));
        app->run_exit_hooks();
        app.reset();
        // With an error code, a failed removal doesn't throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Returns without pumping; an answer that depends on posted jobs comes only once the caller
    // pumps. The promise takes a single answer: a second one would throw from set_value.
    Call send(const std::string& command, json args = json::object()) {
        Call call;
        fw::Request req;
        req.command = "plugin:screen|" + command;
        req.webview = "main";
        req.origin = "app://localhost";
        req.body = std::move(args);
        app->handle(std::move(req), fw::Responder([p = call.promise](fw::Reply r) { p->set_value(std::move(r)); }));
        return call;
    }
    fw::Reply call(const std::string& command, json args = json::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto c = send(command, std::move(args));
        // The wait has to pump, since the command may need jobs run on this thread before it can
        // answer.
        pump_until([&] { return c.ready(); }, limit);
        return c.answer.get();
    }
    // `done` is checked before the deadline, so a condition that already holds gives true even
    // with a limit of zero.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Sleeps only when there was nothing to run, so a chain of jobs isn't slowed down.
            if (!backend.drain())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Runs what was queued by the time the condition came true; a time-out returns without
        // this last round.
        backend.drain();
        return true;
    }
    void pump_for(std::chrono::milliseconds time) {
        pump_until([] { return false; }, time);
    }

    // Members are destroyed in reverse order, so the application goes before the backend it was
    // built on.
    std::filesystem::path folder;
    TestBackend backend;
    std::unique_ptr<fw::App> app;
};

// The answer's JSON, or {"error": text}.
inline json outcome(const fw::Reply& r) {
    if (!r.ok())
        return json{{"error", r.error().text()}};
    return std::get<json>(r.value());
}

} // namespace screen_test
