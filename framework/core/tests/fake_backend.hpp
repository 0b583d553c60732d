// A backend without a toolkit: posted jobs wait in a queue until the test runs them, and the
// scripts sent to pages are recorded.
#pragma once

#include "fw/backend.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <thread>

// Stands in for a toolkit with plain containers, so a test can drive an application on its own
// thread and inspect what reached the windows. Work enters through post from whichever thread and
// runs only when drain is called, on the caller's thread; evaluate stores its script at once under
// the page's label. One mutex guards both the queue and the recorded scripts. Window calls keep
// just a visible flag per label, and the calls for titles and focus succeed without effect.
class FakeBackend : public fw::Backend {
  public:
    void post(std::function<void()> job) override {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_id; }
    // Runs posted jobs (including ones they post) until none is left.
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty())
                    return;
                // The job is moved out and the lock released before it runs. A job may itself call
                // post, which takes the same non-recursive mutex and would deadlock if it were
                // still held.
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    fw::Result<void> create_window(const fw::WindowConfig& c) override {
        windows[c.label] = c.visible;
        return {};
    }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> v;
        for (auto& [l, _] : windows)
            v.push_back(l);
        return v;
    }
    bool has_window(const std::string& l) const override { return windows.count(l) > 0; }
    fw::Result<bool> is_visible(const std::string& l) override {
        if (!has_window(l))
            return fw::fail("window not found");
        // The check above has to come first, because operator[] would insert an unknown label as a
        // hidden window.
        return windows[l];
    }
    fw::Result<void> show(const std::string& l) override { return set(l, true); }
    fw::Result<void> hide(const std::string& l) override { return set(l, false); }
    fw::Result<void> set_focus(const std::string&) override { return {}; }
    fw::Result<void> unminimize(const std::string&) override { return {}; }
    fw::Result<void> request_close(const std::string& l) override { return destroy(l); }
    fw::Result<void> destroy(const std::string& l) override {
        // Erasing an unknown label does nothing, so destroying a window twice still succeeds.
        windows.erase(l);
        return {};
    }
    fw::Result<void> set_title(const std::string&, const std::string&) override { return {}; }
    fw::Result<std::string> title(const std::string&) override { return std::string(); }
    fw::Result<fw::json> window_call(const std::string&, std::string_view op,
                                     const fw::json&) override {
        return fw::fail("not in tests: " + std::string(op));
    }
    fw::Result<fw::json> screen_call(std::string_view op, const fw::json&) override {
        return fw::fail("not in tests: " + std::string(op));
    }
    void evaluate(const std::string& label, std::string script) override {
        std::lock_guard lock(mutex);
        scripts[label].push_back(std::move(script));
    }
    void exit(int status) override { exit_status = status; }

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    std::map<std::string, bool> windows;
    std::map<std::string, std::vector<std::string>> scripts;
    // The thread that constructs the backend counts as the main thread.
    std::thread::id main_id = std::this_thread::get_id();
    // Stays -1 until exit stores a status.
    int exit_status = -1;

  private:
    fw::Result<void> set(const std::string& l, bool v) {
        if (!has_window(l))
            return fw::fail("window not found");
        windows[l] = v;
        return {};
    }
};
