#pragma once
// What operators decide about accounts and links: closed accounts and their strikes, links taken
// down, how reports were handled, and cases. A case keeps an account's files: evidence named in
// it, and while any case of the account is open, the bytes of every file it deletes.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

class ObjectsStore;

// A case whose reason starts with this is a legal hold.
inline constexpr const char* legal_hold_reason = "legal_hold";

struct ModerationCase {
    std::string id, user_id, reason, report_number;
    std::vector<std::string> objects; // evidence kept (ids of stored objects)
    std::optional<std::int64_t> days; // the period a hold asks for
    std::int64_t created_at = 0;
    bool hold() const { return reason.starts_with(legal_hold_reason); }
};

struct ReportRow {
    std::string id, token, reason, details, contact, status, resolution;
    std::int64_t created_at = 0;
    std::optional<std::string> title, email; // the link's title and its owner's address
    std::string owner_id;
    bool off = false, taken_down = false;
};

class ModerationStore {
  public:
    explicit ModerationStore(db::Database& database) : db_(database) {}

    bool closed(const std::string& user);
    std::int64_t strikes(const std::string& user);
    void close(const std::string& user, const std::string& reason, std::int64_t now);
    void reopen(const std::string& user);
    // Adds a strike; answers the strikes now.
    std::int64_t add_strike(const std::string& user);

    std::string open_case(const std::string& user, const std::string& reason,
                          const std::vector<std::string>& objects,
                          std::optional<std::int64_t> days, std::int64_t now);
    std::vector<ModerationCase> cases();
    std::optional<ModerationCase> find_case(const std::string& id);
    void set_report_number(const std::string& id, const std::string& number);
    // Drops the case; its evidence is deleted (unless it was a hold), and once the account has no
    // case left, the bytes its deletions kept go too.
    void close_case(const ModerationCase& c, ObjectsStore& objects);
    bool held(const std::string& user);

    std::vector<ReportRow> reports(const std::string& status);
    std::optional<ReportRow> report(const std::string& id);
    void set_report(const std::string& id, const std::string& status,
                    const std::string& resolution, std::int64_t now);

    void take_down(const std::string& token, std::int64_t now);
    void restore(const std::string& token);
    bool taken_down(const std::string& token);

  private:
    db::Database& db_;
};

} // namespace cloud
