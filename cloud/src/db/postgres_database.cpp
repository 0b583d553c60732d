/*
 * Runs SQL on PostgreSQL through libpqxx and waits for its notifications on a background thread. A
 * PostgresDatabase hands out connections, and each one turns parameters into text, runs the
 * statement inside the open transaction or on its own, and copies the result into Rows. Listening
 * is separate: a PostgresListener has its own connection and thread, which pass each payload to
 * the caller's function until the listener is destroyed.
 */
#include "database.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <pqxx/pqxx>
#include <thread>

namespace cloud::db {
namespace {

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(const std::string& url) : connection_(url) {}

    Rows query(const std::string& sql, const Params& params) override {
        // Sized up front and never grown, so the c_str() pointers taken below stay valid until the
        // statement has run.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::int64_t>(params[i]))
                texts[i] = std::to_string(std::get<std::int64_t>(params[i]));
            else if (std::holds_alternative<std::string>(params[i]))
                texts[i] = std::get<std::string>(params[i]);
            else
                continue;
            // A parameter that is neither integer nor string skips this line, and its null pointer
            // is sent as SQL NULL.
            pointers[i] = texts[i].c_str();
        }
        pqxx::result result;
        auto run = [&](pqxx::transaction_base& t) {
            auto values = pqxx::prepare::make_dynamic_params(pointers);
            // Looked up at run time because prepared() may first have to prepare the text on this
            // connection; without a name, the text is sent with its parameters in one go.
            if (auto name = prepared(sql))
                return t.exec_prepared(*name, values);
            return t.exec_params(sql, values);
        };
        try {
            if (work_) {
                result = run(*work_);
            } else {
                // Outside begin() and commit() the statement takes effect by itself, with nothing
                // to commit afterwards.
                pqxx::nontransaction once(connection_);
                result = run(once);
            }
        } catch (const pqxx::unique_violation& e) {
            // Only a broken unique rule becomes Conflict; other errors pass through as libpqxx
            // threw them. Inside a transaction PostgreSQL then refuses further statements until
            // rollback().
            throw Conflict(e.what());
        }
        Rows rows;
        for (pqxx::row::size_type c = 0; c < result.columns(); ++c)
            rows.names->push_back(result.column_name(c));
        for (const auto& source : result) {
            Row row;
            // Rows point at the one shared list of names instead of copying it, so that list must
            // outlive them.
            row.names = rows.names.get();
            for (const auto& field : source)
                row.cells.emplace_back(field.is_null() ? Cell{} : Cell{field.c_str()});
            rows.rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin() override { work_ = std::make_unique<pqxx::work>(connection_); }
    // If the commit throws, work_ stays set, and later queries would still go to it until
    // rollback() clears it.
    void commit() override {
        work_->commit();
        work_.reset();
    }
    void rollback() override {
        // Makes a rollback without an open transaction do nothing.
        if (work_)
            work_->abort();
        work_.reset();
    }

  private:
    // The statement's name on this connection, prepared once so the server plans it once
    // instead of on every call (planning a page's joined query cost more than running it).
    // Only plain reads and writes: the schema's steps run as they come.
    std::optional<std::string> prepared(const std::string& sql) {
        if (auto it = prepared_.find(sql); it != prepared_.end())
            return it->second;
        static constexpr std::size_t most = 512;
        auto start = sql.find_first_not_of(" \t\n");
        // Six characters cover the longest verbs; a WITH query yields "WITH" plus two more
        // characters, hence the prefix test below.
        std::string verb = start == std::string::npos ? "" : sql.substr(start, 6);
        for (auto& c : verb)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool plain = verb == "SELECT" || verb == "INSERT" || verb == "UPDATE" ||
                     verb == "DELETE" || verb.starts_with("WITH");
        // Once 512 texts are prepared, new ones still run, only unprepared, which bounds what the
        // connection keeps on the server.
        if (!plain || prepared_.size() >= most)
            return std::nullopt;
        // The map only grows, so its size gives a fresh name: q0, q1, up to q511.
        std::string name = "q" + std::to_string(prepared_.size());
        connection_.prepare(name, sql);
        prepared_.emplace(sql, name);
        return name;
    }

    pqxx::connection connection_;
    // Set only between begin() and the end of the transaction. Declared after connection_ so that
    // it is destroyed first, as it works on that connection.
    std::unique_ptr<pqxx::work> work_;
    std::unordered_map<std::string, std::string> prepared_;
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

class Receiver final : public pqxx::notification_receiver {
  public:
    Receiver(pqxx::connection_base& c, const std::string& channel,
             const std::function<void(const std::string&)>& heard)
        : pqxx::notification_receiver(c, channel), heard_(heard) {}
    void operator()(const std::string& payload, int) override { heard_(payload); }

  private:
    // A reference, not a copy: the function belongs to the PostgresListener, which joins its
    // thread before its members go.
    const std::function<void(const std::string&)>& heard_;
};

class PostgresListener final : public Listener {
  public:
    PostgresListener(std::string url, std::string channel,
                     std::function<void(const std::string&)> heard)
        : url_(std::move(url)), channel_(std::move(channel)), heard_(std::move(heard)) {
        // The first connection is made here, so notices sent once the constructor returns are
        // heard.
        auto first = std::make_unique<pqxx::connection>(url_);
        auto receiver = std::make_unique<Receiver>(*first, channel_, heard_);
        first->get_notifs(); // issues LISTEN
        // Started last, when every member the thread uses is ready. The thread takes over both
        // objects, and since it holds `this`, the listener must stay where it is.
        thread_ = std::thread([this, c = std::move(first), r = std::move(receiver)]() mutable {
            run(std::move(c), std::move(r));
        });
    }
    ~PostgresListener() override {
        // The flag is seen only between waits, so the join can take as long as the current wait,
        // pause or connection attempt.
        stop_ = true;
        thread_.join();
    }

  private:
    // Runs on the listener's thread, and so does heard_. An empty c means the connection was lost
    // and has to be made again.
    void run(std::unique_ptr<pqxx::connection> c, std::unique_ptr<Receiver> r) {
        while (!stop_) {
            try {
                if (!c) {
                    c = std::make_unique<pqxx::connection>(url_);
                    r = std::make_unique<Receiver>(*c, channel_, heard_);
                    c->get_notifs();
                    // Notices sent while no connection listened are lost: say "changed" to all,
                    // whose clients then look for themselves.
                    heard_("");
                }
                // Waits at most 0 seconds plus 200,000 microseconds, so stop_ is checked about
                // five times a second on a quiet channel.
                c->await_notification(0, 200'000);
            } catch (const std::exception&) {
                // The receiver goes before its connection, because its destructor unregisters it
                // there; the same holds after the loop.
                r.reset();
                c.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        r.reset();
    }

    std::string url_;
    std::string channel_;
    std::function<void(const std::string&)> heard_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<Listener> listen_postgresql(const std::string& url, const std::string& channel,
                                            std::function<void(const std::string&)> heard) {
    return std::make_unique<PostgresListener>(url, channel, std::move(heard));
}

std::unique_ptr<Database> open_postgresql(const std::string& url) {
    return std::make_unique<PostgresDatabase>(url);
}

} // namespace cloud::db
