// The speech plugin inside a real application with a toolkit-free backend: the test thread plays
// the main loop, running what is posted to it, and reads what each page's channels received.
#pragma once

#include "fw/app.hpp"
#include "fw/backend.hpp"
#include "plugin.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace speech_test {

using fw::json;

// Other threads may post jobs and the test thread runs them with drain; scripts sent to a page are
// picked apart in evaluate and read back through messages. One mutex guards both the queue and the
// received messages.
class TestBackend : public fw::Backend {
  public:
    void post(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // The main thread is the one that built this object, so a harness must be built on the thread
    // that pumps it.
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    // Runs posted jobs until none is left; true when any ran.
    bool drain() {
        bool ran = false;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty())
                    return ran;
                // The job is taken out and the lock released before it runs. A job may post
                // another or evaluate a script, and both take this same mutex, so running it under
                // the lock would deadlock. Jobs posted meanwhile run in the same drain.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            ran = true;
        }
    }
    void evaluate(const std::string& label, std::string script) override {
        static const std::string head = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.deliver(";
        // Scripts that aren't a delivery of messages are ignored.
        if (!script.starts_with(head))
            return;
        // What remains between the head and the last two characters, which close the call, is a
        // JSON array of messages. Those whose t is "c" belong to a channel: {"t":"c","id":1,"m":X}
        // adds X to channel 1 of that page.
        auto batch = json::parse(script.substr(head.size(), script.size() - head.size() - 2));
        std::lock_guard lock(mutex_);
        for (auto& m : batch)
            if (m.value("t", "") == "c")
                channels_[{label, m["id"].get<std::uint32_t>()}].push_back(m["m"]);
    }
    std::vector<json> messages(const std::string& label, std::uint32_t channel) {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock. A channel that never received anything gives an
        // empty list.
        return channels_[{label, channel}];
    }

    // The window calls below succeed without doing anything, and every label counts as an existing
    // window. Only the generic window and screen calls fail.
    fw::Result<void> create_window(const fw::WindowConfig&) override { return {}; }
    std::vector<std::string> window_labels() const override { return {"main", "prompter"}; }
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
    std::map<std::pair<std::string, std::uint32_t>, std::vector<json>> channels_;
    std::thread::id main_ = std::this_thread::get_id();
};

// A pending call: the answer arrives while the test keeps the main loop running.
struct Call {
    // Shared with the responder, so an answer that comes after this object is gone still has a
    // promise to fill. It must be declared before answer, whose initialiser uses it.
    std::shared_ptr<std::promise<fw::Reply>> promise = std::make_shared<std::promise<fw::Reply>>();
    std::shared_future<fw::Reply> answer = promise->get_future().share();
    bool ready() const {
        // Waiting for zero seconds only looks at the state, so this can be polled between jobs.
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
};

// The application keeps using the backend and the folders, so it has to be the first to go.
// Members are declared in that order, and the destructor resets the application before deleting
// the folder.
class Harness {
  public:
    explicit Harness(plugins::speech::Parts parts, std::optional<fw::AppPaths> paths = {}) {
        char pattern[] = "/tmp/vx-speech-app-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("couldn't make the app's folders");
        folder = pattern;
        // Given paths replace the default ones, for tests that prepare files before the plugin
        // starts.
        if (!paths)
            paths = fw::AppPaths{.data = folder / "data",
                                 .config = folder / "config",
                                 .cache = folder / "cache",
                                 .runtime = folder / "runtime"};
        fw::AppBuilder builder;
        builder.info({.name = "Velmora", .version = "0", .identifier = "test.velmora"});
        builder.plugin(plugins::speech::make_plugin(std::move(parts)));
        app = builder.build(backend, std::move(*paths));
        if (!app->run_setups())
            throw std::runtime_error("the speech plugin didn't set up");
        for (const char* label : {"main", "prompter"})
            app->webview_created(label);
    }
    ~Harness() {
        // Let posted work finish, so no job outlives the application it points into.
        pump_for(std::chrono::milliseconds(50));
        app.reset();
        // Taking the error code keeps remove_all from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Returns without waiting; the answer can only be relied on to arrive while the caller keeps
    // pumping.
    Call send(const std::string& command, json args = json::object(),
              const std::string& webview = "main") {
        Call call;
        app->handle(fw::Request{.command = "plugin:speech|" + command,
                                .webview = webview,
                                .origin = "app://localhost",
                                .body = std::move(args)},
                    fw::Responder([p = call.promise](fw::Reply r) { p->set_value(std::move(r)); }));
        return call;
    }
    // Calls and keeps the main loop running until the answer is in.
    fw::Reply call(const std::string& command, json args = json::object(),
                   const std::string& webview = "main") {
        auto c = send(command, std::move(args), webview);
        // Waiting on the future alone would stop the main loop, and an answer that depends on a
        // posted job would never come.
        pump_until([&] { return c.ready(); }, std::chrono::seconds(30));
        return c.answer.get();
    }
    // Checks the condition between drains and gives up with false after the limit. It sleeps only
    // when no job ran, so a busy queue is worked off without delay.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!backend.drain())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Jobs posted together with what met the condition run too, so events sent just before an
        // answer are in when the caller looks.
        backend.drain();
        return true;
    }
    void pump_for(std::chrono::milliseconds time) {
        // The condition is never met, so this pumps for the full time.
        pump_until([] { return false; }, time);
    }
    // Runs what is already posted, then gives every message since the harness was built, not only
    // new ones. Page labels keep equal channel ids apart.
    std::vector<json> events(std::uint32_t channel, const std::string& webview = "main") {
        backend.drain();
        return backend.messages(webview, channel);
    }

    std::filesystem::path folder;
    TestBackend backend;
    std::unique_ptr<fw::App> app;
};

// The form in which a page passes a channel as an argument, such as {"$channel":1}.
inline json channel(std::uint32_t id) {
    return json{{"$channel", id}};
}

// Sets an environment variable for one test.
class ScopedEnv {
  public:
    // A null value unsets the variable. The old value is copied, because setenv may invalidate
    // what getenv returned; a variable that was set but empty is kept apart from one that was
    // unset.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive this object, as a literal does.
    const char* name_;
    std::optional<std::string> old_;
};

inline json state_event(const char* s) {
    return json{{"type", "state"}, {"state", s}};
}

// The same shape outcome gives a failed reply, so the two compare directly.
inline json failure(const std::string& text) {
    return json{{"error", text}};
}

// The answer's JSON, or {"error": text}.
inline json outcome(const fw::Reply& r) {
    if (!r.ok())
        return json{{"error", r.error().text()}};
    // A command that returns nothing gives JSON null. A reply that holds something other than JSON
    // throws here.
    return std::get<json>(r.value());
}

} // namespace speech_test
