#pragma once
// A service on SQLite in a throwaway folder, answering through the real listener on a loopback
// port, for the routes whose answers only the listener writes (files, ranges, streamed bodies).

#include "config.hpp"
#include "http/server.hpp"
#include "service.hpp"

#include <curl/curl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace cloud::testing {

struct HttpAnswer {
    long status = 0;
    std::string body;
};

class ListeningService : public ::testing::Test {
  protected:
    // A fresh folder for this test, made before the service starts so a test can place files.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-cloud-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }

    // Starts the service in the folder; `adjust` sets what the test's routes need.
    void listen(const std::function<void(Config&)>& adjust) {
        Config config;
        config.data_dir = dir_.string();
        config.database = (dir_ / "cloud.sqlite3").string();
        config.objects_dir = (dir_ / "objects").string();
        config.secret_key_file = (dir_ / "service.key").string();
        config.port = 0;
        config.threads = 2;
        adjust(config);
        service_ = std::make_unique<Service>(config);
        server_ = std::make_unique<Server>(*service_, "127.0.0.1", 0, 2);
        thread_ = std::thread([this] { server_->run(); });
    }

    void TearDown() override {
        if (server_) {
            server_->stop();
            thread_.join();
        }
        server_.reset();
        service_.reset();
        std::filesystem::remove_all(dir_);
    }

    // One request to `path`; `configure` sets more on the handle (a body, a range, headers).
    HttpAnswer fetch(const std::string& path, const std::function<void(CURL*)>& configure = {}) {
        HttpAnswer answer;
        CURL* curl = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        if (configure)
            configure(curl);
        curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_easy_cleanup(curl);
        return answer;
    }

    std::filesystem::path dir_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<Server> server_;
    std::thread thread_;

  private:
    static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }
};

} // namespace cloud::testing
