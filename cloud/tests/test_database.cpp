/*
 * Makes throwaway databases for tests. The first request for PostgreSQL starts a cluster through a
 * shell script and reads its address from the output; later requests add a database to that
 * cluster, which is stopped at program exit. SQLite databases are files in the caller's folder.
 */
#include "test_database.hpp"

#include "crypto.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <pqxx/pqxx>

namespace cloud::testing {

namespace {

struct Cluster {
    std::string folder;
    std::string url;
    ~Cluster() {
        if (!folder.empty())
            std::system(("'" + script() + "' stop '" + folder + "' >/dev/null 2>&1").c_str());
    }
    static std::string script() {
        const char* path = std::getenv("VELMORA_TEST_POSTGRES");
        return path ? path : "tests/servers/postgres.sh";
    }
};

Cluster& cluster() {
    static Cluster c;
    static std::once_flag started;
    // If the start throws, call_once lets the next caller try again.
    std::call_once(started, [] {
        // Set before the start, so the destructor also stops a cluster that came up only partly.
        c.folder = "/tmp/velmora-pg-" + crypto::random_id().substr(0, 12);
        std::string command = "'" + Cluster::script() + "' start '" + c.folder + "' 2>&1";
        std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
        std::array<char, 512> line{};
        std::string out;
        while (pipe && fgets(line.data(), line.size(), pipe.get()))
            out += line.data();
        auto at = out.find("postgresql://");
        if (at == std::string::npos)
            throw std::runtime_error("The test PostgreSQL cluster didn't start: " + out);
        // Cuts at the line's end, leaving out anything else the script printed.
        c.url = out.substr(at, out.find('\n', at) - at);
    });
    return c;
}

} // namespace

std::string temp_folder(const std::string& stem) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("velmora-" + stem + "-" + crypto::random_id().substr(0, 12));
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::string fresh_postgres_url() {
    Cluster& c = cluster();
    std::string name = "t" + crypto::random_id().substr(0, 16);
    pqxx::connection admin(c.url);
    // PostgreSQL refuses CREATE DATABASE inside a transaction block.
    pqxx::nontransaction work(admin);
    work.exec("CREATE DATABASE " + name);
    // Replaces what follows the last slash with the new name.
    return c.url.substr(0, c.url.rfind('/') + 1) + name;
}

std::unique_ptr<db::Database> fresh_database(const std::string& kind, const std::string& folder) {
    crypto::init();
    if (kind == "postgresql")
        return db::open(fresh_postgres_url());
    return db::open(folder + "/store.sqlite3");
}

} // namespace cloud::testing
