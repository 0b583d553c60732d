#pragma once
// One small SQL interface over SQLite and PostgreSQL. Statements are written once in the SQL both
// understand, with numbered parameters ($1, $2, ...); values travel as text, integers or null.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cloud::db {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Params = std::vector<Value>;

// A null-aware text cell; integers come back as their decimal text.
using Cell = std::optional<std::string>;

struct Row {
    std::vector<std::string> const* names = nullptr;
    std::vector<Cell> cells;

    const Cell& at(std::string_view name) const;
    std::string text(std::string_view name) const;     // "" for null
    std::int64_t integer(std::string_view name) const; // 0 for null
    bool null(std::string_view name) const { return !at(name).has_value(); }
};

// A text cell that may be null.
inline std::optional<std::string> optional_text(const Row& row, std::string_view name) {
    return row.at(name);
}

// An integer cell that may be null.
inline std::optional<std::int64_t> optional_integer(const Row& row, std::string_view name) {
    if (row.null(name))
        return std::nullopt;
    return row.integer(name);
}

struct Rows {
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
    std::vector<Row> rows;
    bool empty() const { return rows.empty(); }
    std::size_t size() const { return rows.size(); }
    const Row& front() const { return rows.front(); }
    auto begin() const { return rows.begin(); }
    auto end() const { return rows.end(); }
};

// A unique-key clash, so callers can answer "already taken" instead of failing.
struct Conflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Rows query(const std::string& sql, const Params& params) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

// A pool of connections to one database, shared by the request threads.
class Database {
  public:
    virtual ~Database() = default;
    virtual std::string kind() const = 0; // "sqlite" or "postgresql"

    Rows query(const std::string& sql, const Params& params = {});
    // Runs `work` inside one transaction on one connection; an exception rolls it back.
    void transaction(const std::function<void(Connection&)>& work);

  protected:
    virtual std::unique_ptr<Connection> connect() = 0;

  private:
    std::unique_ptr<Connection> take();
    void give(std::unique_ptr<Connection> connection);
    std::mutex lock_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// Opens the database named by `url`: "postgresql://..." or "postgres://...", otherwise a path to
// an SQLite file. Brings the schema up to date before answering.
std::unique_ptr<Database> open(const std::string& url);

std::unique_ptr<Database> open_sqlite(const std::string& path);

// Hears what any process sends on a PostgreSQL channel (NOTIFY), on a connection and thread of
// its own, until dropped; a lost connection is opened again. `heard` runs on that thread.
class Listener {
  public:
    virtual ~Listener() = default;
};
std::unique_ptr<Listener> listen_postgresql(const std::string& url, const std::string& channel,
                                            std::function<void(const std::string&)> heard);
std::unique_ptr<Database> open_postgresql(const std::string& url);

} // namespace cloud::db
