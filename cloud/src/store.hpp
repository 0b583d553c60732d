#pragma once
// Everything the service keeps between requests, on whichever database the service was given.
// Nothing a request needs lives only in one process's memory: sessions, codes, rate counts and
// sign-in states are all here, so several service processes can share one database.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct User {
    std::string id;
    std::string email;
    std::string name;
    std::string password_hash; // empty when the account signs in only through a provider
    bool email_verified = false;
    bool admin = false;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> picture_version;
    std::string picture_object;
    std::string picture_type;
    std::optional<std::int64_t> policy_agreed_at;
    bool two_factor = false;
    std::string totp_secret;  // sealed
    std::string totp_pending; // sealed
    std::int64_t totp_last_step = 0;
    std::int64_t locked_until = 0;
};

struct Session {
    std::string id;
    std::string user_id;
    std::string kind; // "user" or "impersonation"
    std::string operator_id;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> revoked_at;
};

struct EmailCode {
    std::string code_hash;
    std::string detail;
    std::int64_t expires_at = 0;
    std::int64_t tries = 0;
};

struct OAuthState {
    std::string provider;
    std::string verifier; // sealed
    std::string app_challenge;
    std::string callback_url;
    std::string error_callback_url;
    std::int64_t expires_at = 0;
};

struct AppCode {
    std::string user_id;
    std::string challenge;
    std::int64_t expires_at = 0;
};

struct AuditEntry {
    std::int64_t at = 0;
    std::string actor_id, action, target_id, detail;
};

class Store {
  public:
    explicit Store(db::Database& database) : db_(database) {}
    db::Database& database() { return db_; }

    // Users. E-mail addresses are kept lower-cased; a clash answers nullopt.
    std::optional<User> create_user(const std::string& email, const std::string& name,
                                    const std::string& password_hash, bool email_verified,
                                    std::int64_t now);
    std::optional<User> user_by_id(const std::string& id);
    std::optional<User> user_by_email(const std::string& email);
    void set_name(const std::string& user, const std::string& name);
    void set_password(const std::string& user, const std::string& hash);
    void set_email_verified(const std::string& user);
    bool set_email(const std::string& user, const std::string& email); // false on a clash
    std::int64_t set_picture(const std::string& user, const std::string& object,
                             const std::string& type); // the new version
    void clear_picture(const std::string& user);
    void agree_policy(const std::string& user, std::int64_t now);
    void set_admin(const std::string& user, bool admin);
    void delete_user(const std::string& user);

    // Two-step sign-in.
    void set_totp_pending(const std::string& user, const std::string& sealed);
    void enable_totp(const std::string& user);
    void disable_totp(const std::string& user);
    // Records a used step; false when that step (or a later one) was used already.
    bool use_totp_step(const std::string& user, std::int64_t step);
    void replace_backup_codes(const std::string& user, const std::vector<std::string>& hashes);
    bool use_backup_code(const std::string& user, const std::string& hash, std::int64_t now);
    std::int64_t backup_codes_left(const std::string& user);
    void lock_user(const std::string& user, std::int64_t until);

    // Sessions, found by the SHA-256 of their token.
    Session create_session(const std::string& user, const std::string& token_hash,
                           const std::string& kind, const std::string& operator_id,
                           std::int64_t now, std::int64_t lifetime);
    std::optional<Session> session_by_hash(const std::string& token_hash);
    void revoke_session(const std::string& id, std::int64_t now);
    void revoke_sessions_of(const std::string& user, const std::string& except_id,
                            std::int64_t now);
    std::vector<Session> sessions_of(const std::string& user);

    // The second step of a password sign-in.
    void create_pending(const std::string& token_hash, const std::string& user,
                        std::int64_t expires_at);
    // The user and the tries so far, after counting this one.
    std::optional<std::pair<std::string, std::int64_t>> try_pending(const std::string& token_hash,
                                                                    std::int64_t now);
    void delete_pending(const std::string& token_hash);

    // E-mail codes, one live code per address and purpose.
    void put_email_code(const std::string& email, const std::string& purpose,
                        const std::string& code_hash, const std::string& detail,
                        std::int64_t expires_at);
    std::optional<EmailCode> email_code(const std::string& email, const std::string& purpose);
    void count_email_try(const std::string& email, const std::string& purpose);
    // Counts a try at the code in the same statement that reads it, so tries that arrive
    // together each see their own count; answers the code with this try counted.
    std::optional<EmailCode> try_email_code(const std::string& email, const std::string& purpose);
    // Uses the code up when it is still the one with `code_hash`; false when another try took
    // it first.
    bool take_email_code(const std::string& email, const std::string& purpose,
                         const std::string& code_hash);
    void delete_email_code(const std::string& email, const std::string& purpose);

    // Counts a hit on `key` in the current window of `window` seconds; answers the count so far.
    std::int64_t hit(const std::string& key, std::int64_t window, std::int64_t now);
    void clear_hits(const std::string& key);

    // Provider sign-in states and the app's one-time codes; both are taken once.
    void put_oauth_state(const std::string& state_hash, const OAuthState& state);
    std::optional<OAuthState> take_oauth_state(const std::string& state_hash);
    void put_app_code(const std::string& code_hash, const AppCode& code);
    std::optional<AppCode> take_app_code(const std::string& code_hash, std::int64_t now);

    void link_account(const std::string& provider, const std::string& subject,
                      const std::string& user);
    std::optional<std::string> linked_user(const std::string& provider, const std::string& subject);
    std::vector<std::string> linked_providers(const std::string& user);

    void add_to_waitlist(const std::string& email, const std::string& platform,
                         const std::string& language, std::int64_t now);
    bool on_waitlist(const std::string& email);

    void audit(const std::string& actor, const std::string& action, const std::string& target,
               const std::string& detail, std::int64_t now);
    std::vector<AuditEntry> audit_of(const std::string& target);

  private:
    db::Database& db_;
};

} // namespace cloud
