#pragma once
// The databases the store suite runs on: a fresh SQLite file, and a throwaway PostgreSQL cluster
// started once for the whole test program (tests/servers/postgres.sh, as an unprivileged user).

#include "db/database.hpp"
#include "store.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace cloud::testing {

std::string temp_folder(const std::string& stem);
// A fresh, empty database of `kind` ("sqlite" or "postgresql"), migrated.
std::unique_ptr<db::Database> fresh_database(const std::string& kind, const std::string& folder);
// The URL of a fresh PostgreSQL database in the shared test cluster.
std::string fresh_postgres_url();

// A test run once on each database kind: a fresh, migrated database in a folder of its own, with
// the users' store on it. A fixture that adds stores on the same database resets them in its own
// TearDown before calling this one's, so nothing outlives the database it writes to.
class DatabaseTest : public ::testing::TestWithParam<std::string> {
  protected:
    explicit DatabaseTest(std::string stem) : stem_(std::move(stem)) {}
    void SetUp() override {
        folder = temp_folder(stem_);
        database = fresh_database(GetParam(), folder);
        store = std::make_unique<Store>(*database);
    }
    void TearDown() override {
        store.reset();
        database.reset();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    std::unique_ptr<db::Database> database;
    std::unique_ptr<Store> store;

  private:
    std::string stem_;
};

} // namespace cloud::testing
