/*
 * Runs SQL on a SQLite file, with one SqliteConnection for each connect() call. A connection
 * compiles each statement text once and keeps it, then for each query binds the parameters, steps
 * through the result and copies it into Rows as text. Opening the database first sets SQLite's
 * process-wide options and the file's mode, both of which have to happen before a connection
 * exists.
 */
#include "database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace cloud::db {
namespace {

class SqliteConnection final : public Connection {
  public:
    explicit SqliteConnection(const std::string& path) {
        // NOMUTEX leaves out SQLite's own locking on the handle, so one connection must not be
        // used by two threads at the same time.
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // A failed open usually still leaves a handle, which holds the message and has to be
            // closed. The text is copied first, since closing frees it.
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("Couldn't open the database " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_, 10000);
        run("PRAGMA journal_mode=WAL");
        // With WAL, a power cut can lose the latest commits but doesn't corrupt the file, and
        // commits needn't each wait for the disk.
        run("PRAGMA synchronous=NORMAL");
        // SQLite keeps this setting per connection, so each one has to turn it on.
        run("PRAGMA foreign_keys=ON");
    }
    ~SqliteConnection() override {
        // Statements go first: sqlite3_close refuses to close a handle that still has any.
        for (auto& [sql, statement] : cache_)
            sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    // A copy would finalize the same statements and close the same handle twice.
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Rows query(const std::string& sql, const Params& params) override {
        sqlite3_stmt* statement = prepare(sql);
        sqlite3_reset(statement);
        // Bindings survive a reset, so without this a parameter not given now would keep the value
        // of an earlier call.
        sqlite3_clear_bindings(statement);
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Bound by name because SQLite numbers "$1" style parameters by first appearance: in
            // "b = $2 AND a = $1", $2 has index 1 and $1 has index 2. params[0] is "$1" whatever
            // its place.
            std::string name = "$" + std::to_string(i + 1);
            int index = sqlite3_bind_parameter_index(statement, name.c_str());
            // The text doesn't mention this parameter, so its value is passed over.
            if (index == 0)
                continue;
            const Value& value = params[i];
            if (std::holds_alternative<std::int64_t>(value))
                sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value));
            else if (std::holds_alternative<std::string>(value)) {
                const auto& text = std::get<std::string>(value);
                // The length is given in bytes, so a zero byte doesn't end the text, and TRANSIENT
                // makes SQLite take its own copy.
                sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            } else
                sqlite3_bind_null(statement, index);
        }
        Rows rows;
        int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c)
            rows.names->push_back(sqlite3_column_name(statement, c));
        for (;;) {
            int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                // Message and code are read before the reset, as later calls on the handle may
                // replace them.
                std::string message = sqlite3_errmsg(db_);
                int extended = sqlite3_extended_errcode(db_);
                sqlite3_reset(statement);
                if (extended == SQLITE_CONSTRAINT_UNIQUE ||
                    extended == SQLITE_CONSTRAINT_PRIMARYKEY)
                    throw Conflict(message);
                throw std::runtime_error("Database error: " + message);
            }
            Row row;
            row.names = rows.names.get();
            for (int c = 0; c < columns; ++c) {
                // The type is asked before the text is read, because reading converts the value.
                // NULL becomes an empty cell, while an integer 42 arrives as "42".
                if (sqlite3_column_type(statement, c) == SQLITE_NULL)
                    row.cells.emplace_back(std::nullopt);
                else
                    row.cells.emplace_back(std::string(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
            }
            rows.rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        return rows;
    }

    // IMMEDIATE takes the write lock up front, so two writers wait for each other instead of
    // failing when a read turns into a write.
    void begin() override { run("BEGIN IMMEDIATE"); }
    void commit() override { run("COMMIT"); }
    void rollback() override { run("ROLLBACK"); }

  private:
    void run(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated this message, so it is copied and then freed before the throw.
            std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw std::runtime_error("Database error: " + message);
        }
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        // Texts must match exactly, spaces included. The cache keeps ownership, so callers never
        // finalize what they get.
        for (auto& [text, statement] : cache_)
            if (text == sql)
                return statement;
        sqlite3_stmt* statement = nullptr;
        // Only the first statement in the text is compiled, so each query() call should carry one.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("Database error: ") + sqlite3_errmsg(db_));
        cache_.emplace_back(sql, statement);
        return statement;
    }

    sqlite3* db_ = nullptr;
    // One entry for each distinct text, kept until the connection closes; values therefore belong
    // in the parameters, not in the text.
    std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;
};

class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(std::string path) : path_(std::move(path)) {}
    std::string kind() const override { return "sqlite"; }

  protected:
    std::unique_ptr<Connection> connect() override {
        return std::make_unique<SqliteConnection>(path_);
    }

  private:
    std::string path_;
};

// SQLite counts every allocation under one process-wide mutex unless told not to; with the
// request threads each on its own connection, that lock made them take turns. The counts are
// never read here. This must come before SQLite's first use, so once, before any connection.
void without_memory_counts() {
    // A static local is initialized once even when several threads arrive together, and the others
    // wait until it is done.
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

} // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path) {
    without_memory_counts();
    // The database holds token hashes, codes and addresses: this account's alone. SQLite gives
    // its WAL and shared-memory files the database file's mode, so setting that one is enough.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The mode given to open() counts only when the file is created, so fchmod also narrows a file
    // that was already there. A failed open isn't reported here.
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return std::make_unique<SqliteDatabase>(path);
}

} // namespace cloud::db
