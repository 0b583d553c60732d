/*
 * Lends pooled connections to queries and transactions and reads result cells by column name. A
 * connection leaves the idle list while in use and returns only after success or a clean rollback,
 * so one whose query threw is closed instead. open() picks the backend from the URL and migrates
 * the schema before handing the database out.
 */
#include "database.hpp"

#include "migrations.hpp"

namespace cloud::db {

const Cell& Row::at(std::string_view name) const {
    for (std::size_t i = 0; i < names->size(); ++i)
        if ((*names)[i] == name)
            return cells[i];
    throw std::out_of_range("No column " + std::string(name));
}

std::string Row::text(std::string_view name) const {
    return at(name).value_or("");
}

std::int64_t Row::integer(std::string_view name) const {
    const Cell& cell = at(name);
    // Null and empty text both give 0; other text that doesn't start with a number makes stoll
    // throw.
    return cell && !cell->empty() ? std::stoll(*cell) : 0;
}

std::unique_ptr<Connection> Database::take() {
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    // Connecting happens outside the lock, so a slow connect doesn't hold up threads returning or
    // taking idle connections.
    return connect();
}

void Database::give(std::unique_ptr<Connection> connection) {
    std::lock_guard guard(lock_);
    if (idle_.size() < 32)
        idle_.push_back(std::move(connection));
}

Rows Database::query(const std::string& sql, const Params& params) {
    auto connection = take();
    Rows rows = connection->query(sql, params);
    give(std::move(connection));
    return rows;
}

void Database::transaction(const std::function<void(Connection&)>& work) {
    auto connection = take();
    // begin() stands outside the try: if it throws there is nothing to roll back, and the
    // connection is dropped.
    connection->begin();
    try {
        work(*connection);
        connection->commit();
    } catch (...) {
        try {
            connection->rollback();
        } catch (...) {
            // A broken connection is dropped below instead of going back to the pool.
            throw;
        }
        give(std::move(connection));
        throw;
    }
    give(std::move(connection));
}

std::unique_ptr<Database> open(const std::string& url) {
    std::unique_ptr<Database> database;
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        database = open_postgresql(url);
    else
        database = open_sqlite(url);
    migrate(*database);
    return database;
}

} // namespace cloud::db
