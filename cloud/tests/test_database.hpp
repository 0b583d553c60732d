#pragma once
// The databases the store suite runs on: a fresh SQLite file, and a throwaway PostgreSQL cluster
// started once for the whole test program (tests/servers/postgres.sh, as an unprivileged user).

#include "db/database.hpp"

#include <memory>
#include <string>

namespace cloud::testing {

std::string temp_folder(const std::string& stem);
// A fresh, empty database of `kind` ("sqlite" or "postgresql"), migrated.
std::unique_ptr<db::Database> fresh_database(const std::string& kind, const std::string& folder);
// The URL of a fresh PostgreSQL database in the shared test cluster.
std::string fresh_postgres_url();

} // namespace cloud::testing
