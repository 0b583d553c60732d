/*
 * Runs a complete service inside the test process and hands it requests as objects, with no
 * socket. Each test gets its own temporary folder for database, objects and key; SetUp() starts
 * the service there and TearDown() removes both. call() builds a request, passes it to the service
 * and turns the response into an Answer. sign_up() gives the token that as() puts into the headers
 * of later calls.
 */
#pragma once
// A service on SQLite in a throwaway folder, called in-process, with a clock the tests set.

#include "crypto.hpp"
#include "service.hpp"
#include "test_database.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace cloud::testing {

// body stays null unless the response is declared as exactly application/json; raw holds the
// response whatever its type.
struct Answer {
    unsigned status = 0;
    json body;
    Response raw;
    std::string header(const char* name) const {
        auto it = raw.find(name);
        return it == raw.end() ? "" : std::string(it->value());
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class ServiceFixture : public ::testing::Test {
  protected:
    static constexpr std::int64_t start_time = 1'800'000'000;

    void SetUp() override { start(); }
    void TearDown() override {
        // The service goes first, so its database is closed before the folder is deleted.
        service.reset();
        std::filesystem::remove_all(folder);
    }

    // (Re)starts the service; `adjust` may change the settings first.
    void start(const std::function<void(Config&)>& adjust = {}) {
        service.reset();
        // The folder is kept on a restart, so the new service finds the data of the one before.
        if (folder.empty())
            folder = temp_folder("service");
        Config c;
        c.data_dir = folder;
        c.database = folder + "/cloud.sqlite3";
        c.objects_dir = folder + "/objects";
        c.secret_key_file = folder + "/service.key";
        c.web_dir = folder + "/web";
        // Runs after the defaults and can override any of them; it can already read folder.
        if (adjust)
            adjust(c);
        service = std::make_unique<Service>(c);
        // A restart also puts the clock back to start_time, undoing earlier shifts.
        service->fix_clock(start_time);
    }

    Answer call(const std::string& method, const std::string& target, const json& body = nullptr,
                const Headers& headers = {}) {
        return call_on(*service, method, target, body, headers);
    }

    // A call to another service than the fixture's (a second process on the same store).
    static Answer call_on(Service& to, const std::string& method, const std::string& target,
                          const json& body, const Headers& headers) {
        Request request{http::string_to_verb(method), target, 11};
        request.set(http::field::host, "127.0.0.1:8787");
        for (const auto& [name, value] : headers)
            request.set(name, value);
        // A null body sends neither content nor content type; an empty object would send both.
        if (!body.is_null()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body.dump();
        }
        // Sets the length from the body, so it comes after the body is filled in.
        request.prepare_payload();
        Answer a;
        a.raw = to.handle(request, "127.0.0.1");
        a.status = a.raw.result_int();
        if (a.header("Content-Type") == "application/json")
            a.body = json::parse(a.raw.body());
        return a;
    }

    static Headers as(const std::string& token) {
        return {{"X-Velmora-Version", "0.1.16"},
                {"Origin", "app://localhost"},
                {"Authorization", "Bearer " + token}};
    }

    // Signs up a new account and answers its token.
    std::string sign_up(const std::string& email) {
        Request request{http::verb::post, "/api/auth/sign-up/email", 11};
        request.set(http::field::host, "127.0.0.1:8787");
        request.set("X-Velmora-Version", "0.1.16");
        request.set(http::field::content_type, "application/json");
        request.body() =
            json{{"name", "Someone"}, {"email", email}, {"password", "password1"}}.dump();
        request.prepare_payload();
        Response answer = service->handle(request, "127.0.0.1");
        EXPECT_EQ(answer.result_int(), 200u) << answer.body();
        return std::string(answer["set-auth-token"]);
    }

    // Sends `bytes` to a storage address as the server would: headers first, then the body.
    Answer put_stream(const std::string& url, const std::string& bytes) {
        // Keeps the path from /v1/ on, dropping scheme and host.
        std::string target = url.substr(url.find("/v1/"));
        Request head{http::verb::put, target, 11};
        head.set(http::field::host, "127.0.0.1:8787");
        head.set(http::field::origin, "app://localhost");
        // The length is declared up front, as the body isn't part of this request.
        head.content_length(bytes.size());
        auto streamed = service->begin_stream(head, "127.0.0.1");
        EXPECT_TRUE(streamed);
        // Pieces of at most 100,000 bytes: 250,000 bytes go as 100,000, 100,000 and 50,000, and
        // empty input writes nothing.
        for (std::size_t at = 0; at < bytes.size(); at += 100'000)
            service->stream_write(*streamed, bytes.data() + at,
                                  std::min<std::size_t>(100'000, bytes.size() - at));
        Answer a;
        a.raw = service->end_stream(*streamed).response;
        a.status = a.raw.result_int();
        if (a.header("Content-Type") == "application/json")
            a.body = json::parse(a.raw.body());
        return a;
    }

    std::string user_id(const std::string& token) {
        return call("GET", "/v1/me", nullptr, as(token)).body["user"]["userId"];
    }

    std::string folder;
    std::unique_ptr<Service> service;
};

} // namespace cloud::testing
