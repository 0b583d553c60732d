// A real App with the files plugin over a temporary folder tree, and calls as a page makes them.
#pragma once

#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/path_scope.hpp"
#include "fw/plugins/fs.hpp"
#include "fw/resources.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace fs_test {

using namespace fw;
namespace stdfs = std::filesystem;

// A folder and what lies below it need separate patterns. Two entries come twice, so the scope
// must cope with duplicates.
inline const std::vector<std::string> program_patterns = {
    "$APPDATA/library",    "$APPDATA/library/**",   "$APPDATA/library/**/.*",
    "$APPCACHE/previews",  "$APPCACHE/previews/**", "$APPCACHE/shared",
    "$APPCACHE/shared/**", "$APPDATA/library",      "$APPDATA/library/**"};

class FsHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, which is why it gets the string's own writable
        // buffer.
        std::string templ = (stdfs::temp_directory_path() / "fs-plugin-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        // The temporary folder may itself be reached through a symlink; with the real path, the
        // paths tests build match resolved ones.
        root = stdfs::canonical(templ);
        library = root / "data/library";
        stdfs::create_directories(library);
        stdfs::create_directories(root / "cache/previews");
        // Under the root but matched by none of the patterns, so tests can use it for forbidden
        // paths.
        stdfs::create_directories(root / "outside");
        AppBuilder b;
        b.info({.name = "Test", .version = "1", .identifier = "org.example.fs"});
        // Supplies the close command that the handle tests call.
        b.plugin(resources_plugin());
        b.plugin(plugins::fs::plugin(program_patterns, {}));
        app = b.build(backend, AppPaths{.data = root / "data", .cache = root / "cache"});
        ASSERT_TRUE(app->run_setups().ok());
    }
    void TearDown() override {
        // The App goes before the folder tree it works on.
        app.reset();
        // Taking an error code keeps a failed cleanup from throwing.
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }

    // Calls a command as the page in `webview` would and waits for the answer.
    Reply call(const std::string& command, Body body = json::object(),
               std::map<std::string, std::string> headers = {},
               const std::string& webview = "main") {
        // The responder refers to this local promise, which is sound because the function doesn't
        // return before the answer has arrived.
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = command,
                            .webview = webview,
                            .origin = "app://localhost",
                            .body = std::move(body),
                            .headers = std::move(headers)},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // Draining the backend between short waits lets work queued there run on this thread; just
        // blocking could wait forever for an answer that depends on it. A command that never
        // answers hangs the test.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }
    Reply fs(const std::string& command, json args, const std::string& webview = "main") {
        return call("plugin:fs|" + command, Body(std::move(args)), {}, webview);
    }

    // The JSON answer of a call that must succeed.
    json ok(const Reply& r) {
        // EXPECT doesn't stop the test, so a failed reply or one of another kind yields a
        // placeholder instead of an exception from std::get.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        if (!r.ok() || !std::holds_alternative<json>(r.value()))
            return json("<no JSON answer>");
        return std::get<json>(r.value());
    }
    Bytes ok_bytes(const Reply& r) {
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        if (!r.ok() || !std::holds_alternative<Bytes>(r.value()))
            return {};
        return std::get<Bytes>(r.value());
    }
    std::string error_of(const Reply& r) {
        EXPECT_FALSE(r.ok());
        return r.ok() ? "<succeeded>" : r.error().text();
    }

    std::string lib(const std::string& rel) const { return (library / rel).string(); }
    static std::string content(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends.
    static void put(const stdfs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    // Declared before the App that is built on it, so it is also destroyed after it.
    FakeBackend backend;
    std::unique_ptr<App> app;
    stdfs::path root;
    stdfs::path library;
};

} // namespace fs_test
