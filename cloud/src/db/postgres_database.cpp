#include "database.hpp"

#include <pqxx/pqxx>

namespace cloud::db {
namespace {

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(const std::string& url) : connection_(url) {}

    Rows query(const std::string& sql, const Params& params) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::int64_t>(params[i]))
                texts[i] = std::to_string(std::get<std::int64_t>(params[i]));
            else if (std::holds_alternative<std::string>(params[i]))
                texts[i] = std::get<std::string>(params[i]);
            else
                continue;
            pointers[i] = texts[i].c_str();
        }
        pqxx::result result;
        try {
            if (work_) {
                result = work_->exec_params(sql, pqxx::prepare::make_dynamic_params(pointers));
            } else {
                pqxx::nontransaction once(connection_);
                result = once.exec_params(sql, pqxx::prepare::make_dynamic_params(pointers));
            }
        } catch (const pqxx::unique_violation& e) {
            throw Conflict(e.what());
        }
        Rows rows;
        for (pqxx::row::size_type c = 0; c < result.columns(); ++c)
            rows.names->push_back(result.column_name(c));
        for (const auto& source : result) {
            Row row;
            row.names = rows.names.get();
            for (const auto& field : source)
                row.cells.emplace_back(field.is_null() ? Cell{} : Cell{field.c_str()});
            rows.rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin() override { work_ = std::make_unique<pqxx::work>(connection_); }
    void commit() override {
        work_->commit();
        work_.reset();
    }
    void rollback() override {
        if (work_)
            work_->abort();
        work_.reset();
    }

  private:
    pqxx::connection connection_;
    std::unique_ptr<pqxx::work> work_;
};

class PostgresDatabase final : public Database {
  public:
    explicit PostgresDatabase(std::string url) : url_(std::move(url)) {}
    std::string kind() const override { return "postgresql"; }

  protected:
    std::unique_ptr<Connection> connect() override {
        return std::make_unique<PostgresConnection>(url_);
    }

  private:
    std::string url_;
};

} // namespace

std::unique_ptr<Database> open_postgresql(const std::string& url) {
    return std::make_unique<PostgresDatabase>(url);
}

} // namespace cloud::db
