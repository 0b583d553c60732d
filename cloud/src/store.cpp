/*
 * Turns calls about accounts, sessions, one-time codes, rate counts, the waitlist and the audit
 * trail into SQL on `db_`, and turns the rows that come back into plain structs. Where a code,
 * step or try may count only once, the check and the write share one UPDATE or DELETE with
 * RETURNING, so a returned row means this caller won, even when requests race. Lookups that find
 * nothing answer an empty optional. Times come in from the caller as seconds, and rows that carry
 * an expiry mostly go back with it for the caller to judge. Emails are lowercased on the way in,
 * both for writing and for searching.
 */
#include "store.hpp"

#include "crypto.hpp"
#include "text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace cloud {

using db::Params;
using db::Row;

namespace {

// Needs a row holding the full set of user columns, which is why the callers select `*`. A new
// column has to be added here as well before callers can see it.
User to_user(const Row& r) {
    User u;
    u.id = r.text("id");
    u.email = r.text("email");
    u.name = r.text("name");
    u.password_hash = r.text("password_hash");
    // Flags are stored as the integers 0 and 1, so they are compared with 0 to get a bool.
    u.email_verified = r.integer("email_verified") != 0;
    u.admin = r.integer("admin") != 0;
    u.created_at = r.integer("created_at");
    // Read as optional so that NULL (no picture was ever set) stays distinct from a number.
    u.picture_version = optional_integer(r, "picture_version");
    u.picture_object = r.text("picture_object");
    u.picture_type = r.text("picture_type");
    u.policy_agreed_at = optional_integer(r, "policy_agreed_at");
    u.two_factor = r.integer("two_factor") != 0;
    u.totp_secret = r.text("totp_secret");
    u.totp_pending = r.text("totp_pending");
    u.totp_last_step = r.integer("totp_last_step");
    u.locked_until = r.integer("locked_until");
    return u;
}

Session to_session(const Row& r) {
    Session s;
    s.id = r.text("id");
    s.user_id = r.text("user_id");
    s.kind = r.text("kind");
    s.operator_id = r.text("operator_id");
    s.created_at = r.integer("created_at");
    s.expires_at = r.integer("expires_at");
    s.revoked_at = optional_integer(r, "revoked_at");
    return s;
}

// Audit entries sort by id in the order they were written, also within one second.
std::string audit_id() {
    // Taken from the system clock and not from the `now` given to audit(), because whole seconds
    // can't order entries written within the same second.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // Sixteen hex digits and the closing zero byte. The zero padding makes text order equal number
    // order: 1000000 microseconds becomes 00000000000f4240, which sorts before any later stamp.
    // The random tail keeps ids apart when two entries share a microsecond.
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(micros));
    return stamp + crypto::random_id().substr(0, 16);
}

} // namespace

// Answers nothing when the insert raises db::Conflict; other database errors pass through to the
// caller. An empty password hash is stored as NULL.
std::optional<User> Store::create_user(const std::string& email, const std::string& name,
                                       const std::string& password_hash, bool email_verified,
                                       std::int64_t now) {
    std::string id = crypto::random_id();
    try {
        db_.query("INSERT INTO users (id, email, name, password_hash, email_verified, created_at) "
                  "VALUES ($1, $2, $3, $4, $5, $6)",
                  {id, lower(email), name,
                   password_hash.empty() ? db::Value{nullptr} : db::Value{password_hash},
                   std::int64_t{email_verified ? 1 : 0}, now});
    } catch (const db::Conflict&) {
        return std::nullopt;
    }
    // Reads the row back so that the answer also holds the columns the insert didn't name, as the
    // database filled them.
    return user_by_id(id);
}

std::optional<User> Store::user_by_id(const std::string& id) {
    auto rows = db_.query("SELECT * FROM users WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_user(rows.front());
}

// Finds mixed-case input because create_user() and set_email() store the address in lower case;
// any new code writing this column must do the same.
std::optional<User> Store::user_by_email(const std::string& email) {
    auto rows = db_.query("SELECT * FROM users WHERE email = $1", {lower(email)});
    if (rows.empty())
        return std::nullopt;
    return to_user(rows.front());
}

void Store::set_name(const std::string& user, const std::string& name) {
    db_.query("UPDATE users SET name = $2 WHERE id = $1", {user, name});
}

// Touches the hash alone. Sessions already open stay open until revoke_sessions_of() ends them.
void Store::set_password(const std::string& user, const std::string& hash) {
    db_.query("UPDATE users SET password_hash = $2 WHERE id = $1", {user, hash});
}

void Store::set_email_verified(const std::string& user) {
    db_.query("UPDATE users SET email_verified = 1 WHERE id = $1", {user});
}

// Marks the new address verified in the same statement, so call it only once the user has proved
// they own it. False means the address conflicted and nothing changed.
bool Store::set_email(const std::string& user, const std::string& email) {
    try {
        db_.query("UPDATE users SET email = $2, email_verified = 1 WHERE id = $1",
                  {user, lower(email)});
    } catch (const db::Conflict&) {
        return false;
    }
    return true;
}

// Each call raises the version by one and answers the new number: NULL counts as 0, so the first
// picture gets 1 and the next 2. An answer of 0 means no such user.
std::int64_t Store::set_picture(const std::string& user, const std::string& object,
                                const std::string& type) {
    auto rows = db_.query("UPDATE users SET picture_version = COALESCE(picture_version, 0) + 1, "
                          "picture_object = $2, picture_type = $3 WHERE id = $1 "
                          "RETURNING picture_version",
                          {user, object, type});
    return rows.empty() ? 0 : rows.front().integer("picture_version");
}

// Leaves picture_version as it is, so numbers aren't reused: after version 2 is cleared, the next
// picture gets 3 and not 1.
void Store::clear_picture(const std::string& user) {
    db_.query("UPDATE users SET picture_object = NULL, picture_type = NULL WHERE id = $1", {user});
}

void Store::agree_policy(const std::string& user, std::int64_t now) {
    db_.query("UPDATE users SET policy_agreed_at = $2 WHERE id = $1", {user, now});
}

void Store::set_admin(const std::string& user, bool admin) {
    db_.query("UPDATE users SET admin = $2 WHERE id = $1", {user, std::int64_t{admin ? 1 : 0}});
}

void Store::delete_user(const std::string& user) {
    db_.query("DELETE FROM users WHERE id = $1", {user});
}

// Replaces an earlier pending secret but leaves the active totp_secret working until enable_totp()
// swaps them.
void Store::set_totp_pending(const std::string& user, const std::string& sealed) {
    db_.query("UPDATE users SET totp_pending = $2 WHERE id = $1", {user, sealed});
}

// The right-hand sides of an SQL UPDATE see the old row, so totp_secret receives the pending value
// although the same statement clears it. The NULL check makes a repeated call do nothing; without
// it the second call would overwrite the active secret with NULL.
void Store::enable_totp(const std::string& user) {
    db_.query("UPDATE users SET totp_secret = totp_pending, totp_pending = NULL, two_factor = 1 "
              "WHERE id = $1 AND totp_pending IS NOT NULL",
              {user});
}

// One transaction, so backup codes can't be left behind for an account whose second step is
// already off. totp_last_step stays, which keeps used steps refused if two-step is turned on
// again.
void Store::disable_totp(const std::string& user) {
    db_.transaction([&](db::Connection& c) {
        c.query("UPDATE users SET totp_secret = NULL, totp_pending = NULL, two_factor = 0 "
                "WHERE id = $1",
                {user});
        c.query("DELETE FROM backup_codes WHERE user_id = $1", {user});
    });
}

// Accepts a step only if it is later than the last one accepted. With 100 stored, 99 and 100 are
// refused and 101 passes and becomes the new mark. Of two requests bringing the same step, one
// gets true.
bool Store::use_totp_step(const std::string& user, std::int64_t step) {
    auto rows = db_.query("UPDATE users SET totp_last_step = $2 WHERE id = $1 AND "
                          "totp_last_step < $2 RETURNING id",
                          {user, step});
    return !rows.empty();
}

// The old codes go and the new ones arrive together; if an insert fails, the rollback keeps the
// old set. An empty list simply removes all codes. The statements must run on `c`, since that is
// the connection holding the transaction.
void Store::replace_backup_codes(const std::string& user, const std::vector<std::string>& hashes) {
    db_.transaction([&](db::Connection& c) {
        c.query("DELETE FROM backup_codes WHERE user_id = $1", {user});
        for (const auto& hash : hashes)
            c.query("INSERT INTO backup_codes (user_id, code_hash) VALUES ($1, $2)", {user, hash});
    });
}

// Spends the code by stamping used_at, and the `used_at IS NULL` test lets that happen once. False
// covers both an unknown code and a spent one.
bool Store::use_backup_code(const std::string& user, const std::string& hash, std::int64_t now) {
    auto rows = db_.query("UPDATE backup_codes SET used_at = $3 WHERE user_id = $1 AND "
                          "code_hash = $2 AND used_at IS NULL RETURNING user_id",
                          {user, hash, now});
    return !rows.empty();
}

std::int64_t Store::backup_codes_left(const std::string& user) {
    // COUNT yields one row even when nothing matches, so front() is valid here without an empty
    // check.
    return db_
        .query("SELECT COUNT(*) AS n FROM backup_codes WHERE user_id = $1 AND used_at IS NULL",
               {user})
        .front()
        .integer("n");
}

// Overwrites the stored time, so an earlier `until` shortens a lock already in place.
void Store::lock_user(const std::string& user, std::int64_t until) {
    db_.query("UPDATE users SET locked_until = $2 WHERE id = $1", {user, until});
}

// The caller keeps the token and passes only its hash, which is what session_by_hash() searches
// for. With a lifetime of 2592000 (30 days), a session made at 1000000 expires at 3592000. `$6` is
// used twice, so last_seen starts equal to created_at.
Session Store::create_session(const std::string& user, const std::string& token_hash,
                              const std::string& kind, const std::string& operator_id,
                              std::int64_t now, std::int64_t lifetime) {
    Session s;
    s.id = crypto::random_id();
    s.user_id = user;
    s.kind = kind;
    s.operator_id = operator_id;
    s.created_at = now;
    s.expires_at = now + lifetime;
    db_.query("INSERT INTO sessions (id, token_hash, user_id, kind, operator_id, created_at, "
              "expires_at, last_seen) VALUES ($1, $2, $3, $4, $5, $6, $7, $6)",
              {s.id, token_hash, user, kind,
               operator_id.empty() ? db::Value{nullptr} : db::Value{operator_id}, now,
               s.expires_at});
    return s;
}

// Expired and revoked sessions are returned too; the caller must check expires_at and revoked_at
// before accepting one.
std::optional<Session> Store::session_by_hash(const std::string& token_hash) {
    auto rows = db_.query("SELECT * FROM sessions WHERE token_hash = $1", {token_hash});
    if (rows.empty())
        return std::nullopt;
    return to_session(rows.front());
}

// Keeps the first revocation time: a later call finds revoked_at set and changes nothing.
void Store::revoke_session(const std::string& id, std::int64_t now) {
    db_.query("UPDATE sessions SET revoked_at = $2 WHERE id = $1 AND revoked_at IS NULL",
              {id, now});
}

// Spares the session `except_id`, such as the one making the request. An id that matches none of
// the user's sessions ends them all.
void Store::revoke_sessions_of(const std::string& user, const std::string& except_id,
                               std::int64_t now) {
    db_.query("UPDATE sessions SET revoked_at = $3 WHERE user_id = $1 AND id <> $2 AND "
              "revoked_at IS NULL",
              {user, except_id, now});
}

// Oldest first, with revoked and expired sessions included.
std::vector<Session> Store::sessions_of(const std::string& user) {
    std::vector<Session> out;
    for (const auto& row :
         db_.query("SELECT * FROM sessions WHERE user_id = $1 ORDER BY created_at", {user}))
        out.push_back(to_session(row));
    return out;
}

void Store::create_pending(const std::string& token_hash, const std::string& user,
                           std::int64_t expires_at) {
    db_.query(
        "INSERT INTO two_factor_pending (token_hash, user_id, expires_at) VALUES ($1, $2, $3)",
        {token_hash, user, expires_at});
}

// Counts the try before the caller checks the code, so parallel guesses each get their own number.
// The answer holds the user and the count including this try; enforcing a maximum is left to the
// caller. An entry expiring at 1300 still works at 1299 but not at 1300, and an expired one looks
// the same as an unknown one.
std::optional<std::pair<std::string, std::int64_t>>
Store::try_pending(const std::string& token_hash, std::int64_t now) {
    auto rows = db_.query("UPDATE two_factor_pending SET tries = tries + 1 WHERE token_hash = $1 "
                          "AND expires_at > $2 RETURNING user_id, tries",
                          {token_hash, now});
    if (rows.empty())
        return std::nullopt;
    return std::make_pair(rows.front().text("user_id"), rows.front().integer("tries"));
}

void Store::delete_pending(const std::string& token_hash) {
    db_.query("DELETE FROM two_factor_pending WHERE token_hash = $1", {token_hash});
}

// Keeps one code per address and purpose. Asking again overwrites the earlier code, which stops
// working, and sets the tries back to 0. `excluded` is the row the insert tried to add.
void Store::put_email_code(const std::string& email, const std::string& purpose,
                           const std::string& code_hash, const std::string& detail,
                           std::int64_t expires_at) {
    db_.query("INSERT INTO email_codes (email, purpose, code_hash, detail, expires_at, tries) "
              "VALUES ($1, $2, $3, $4, $5, 0) ON CONFLICT (email, purpose) DO UPDATE SET "
              "code_hash = excluded.code_hash, detail = excluded.detail, "
              "expires_at = excluded.expires_at, tries = 0",
              {lower(email), purpose, code_hash, detail, expires_at});
}

// Looks without counting a try; try_email_code() does both in one statement.
std::optional<EmailCode> Store::email_code(const std::string& email, const std::string& purpose) {
    auto rows = db_.query("SELECT * FROM email_codes WHERE email = $1 AND purpose = $2",
                          {lower(email), purpose});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows.front();
    return EmailCode{r.text("code_hash"), r.text("detail"), r.integer("expires_at"),
                     r.integer("tries")};
}

void Store::count_email_try(const std::string& email, const std::string& purpose) {
    db_.query("UPDATE email_codes SET tries = tries + 1 WHERE email = $1 AND purpose = $2",
              {lower(email), purpose});
}

// The count is raised before the code is compared, so simultaneous guesses can't all see the same
// low number. With 3 tries stored, this call answers 4. Expiry isn't tested here; expires_at goes
// back for the caller to compare.
std::optional<EmailCode> Store::try_email_code(const std::string& email,
                                              const std::string& purpose) {
    auto rows = db_.query("UPDATE email_codes SET tries = tries + 1 WHERE email = $1 AND "
                          "purpose = $2 RETURNING code_hash, detail, expires_at, tries",
                          {lower(email), purpose});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows.front();
    return EmailCode{r.text("code_hash"), r.text("detail"), r.integer("expires_at"),
                     r.integer("tries")};
}

// Deletes the code only if its hash is still the stored one. If put_email_code() replaced it in
// between, or another request took it first, the answer is false and a newer code survives.
bool Store::take_email_code(const std::string& email, const std::string& purpose,
                            const std::string& code_hash) {
    return !db_.query("DELETE FROM email_codes WHERE email = $1 AND purpose = $2 AND "
                      "code_hash = $3 RETURNING email",
                      {lower(email), purpose, code_hash})
                .empty();
}

void Store::delete_email_code(const std::string& email, const std::string& purpose) {
    db_.query("DELETE FROM email_codes WHERE email = $1 AND purpose = $2", {lower(email), purpose});
}

std::int64_t Store::hit(const std::string& key, std::int64_t window, std::int64_t now) {
    // Rounds down to the start of a fixed window, so `window` must not be 0. With a window of 60,
    // hits at 1000 and 1019 both start at 960, while 1020 opens a new window.
    std::int64_t start = now - now % window;
    auto rows =
        db_.query("INSERT INTO rate_hits (key, window_start, count) VALUES ($1, $2, 1) "
                  "ON CONFLICT (key) DO UPDATE SET count = CASE WHEN rate_hits.window_start = "
                  "excluded.window_start THEN rate_hits.count + 1 ELSE 1 END, "
                  "window_start = excluded.window_start RETURNING count",
                  {key, start});
    return rows.front().integer("count");
}

void Store::clear_hits(const std::string& key) {
    db_.query("DELETE FROM rate_hits WHERE key = $1", {key});
}

void Store::put_oauth_state(const std::string& state_hash, const OAuthState& s) {
    db_.query("INSERT INTO oauth_states (state_hash, provider, verifier, app_challenge, "
              "callback_url, error_callback_url, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
              {state_hash, s.provider, s.verifier,
               s.app_challenge.empty() ? db::Value{nullptr} : db::Value{s.app_challenge},
               s.callback_url, s.error_callback_url, s.expires_at});
}

// Deleting while reading makes the state good for one use, even if two callbacks arrive together.
// An expired state is removed and returned as well, with its expires_at for the caller to check.
std::optional<OAuthState> Store::take_oauth_state(const std::string& state_hash) {
    auto rows =
        db_.query("DELETE FROM oauth_states WHERE state_hash = $1 RETURNING *", {state_hash});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows.front();
    // Filled by position, so this order must follow the field order of OAuthState; most fields are
    // strings, and the compiler wouldn't notice a swap.
    return OAuthState{r.text("provider"),           r.text("verifier"),
                      r.text("app_challenge"),      r.text("callback_url"),
                      r.text("error_callback_url"), r.integer("expires_at")};
}

void Store::put_app_code(const std::string& code_hash, const AppCode& code) {
    db_.query("INSERT INTO app_codes (code_hash, user_id, challenge, expires_at) "
              "VALUES ($1, $2, $3, $4)",
              {code_hash, code.user_id, code.challenge, code.expires_at});
}

// Spends the code as it reads it, before the caller can compare the challenge or the expiry, so a
// failed exchange uses it up too. The row stays, marked with used_at, and a second call gets
// nothing.
std::optional<AppCode> Store::take_app_code(const std::string& code_hash, std::int64_t now) {
    auto rows = db_.query("UPDATE app_codes SET used_at = $2 WHERE code_hash = $1 AND "
                          "used_at IS NULL RETURNING user_id, challenge, expires_at",
                          {code_hash, now});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows.front();
    return AppCode{r.text("user_id"), r.text("challenge"), r.integer("expires_at")};
}

// The first link wins: if this provider and subject already belong to a user, the row stays as it
// is. linked_user() tells who holds it.
void Store::link_account(const std::string& provider, const std::string& subject,
                         const std::string& user) {
    db_.query("INSERT INTO linked_accounts (provider, subject, user_id) VALUES ($1, $2, $3) "
              "ON CONFLICT (provider, subject) DO NOTHING",
              {provider, subject, user});
}

std::optional<std::string> Store::linked_user(const std::string& provider,
                                              const std::string& subject) {
    auto rows =
        db_.query("SELECT user_id FROM linked_accounts WHERE provider = $1 AND subject = $2",
                  {provider, subject});
    if (rows.empty())
        return std::nullopt;
    return rows.front().text("user_id");
}

std::vector<std::string> Store::linked_providers(const std::string& user) {
    std::vector<std::string> out;
    for (const auto& row : db_.query(
             "SELECT provider FROM linked_accounts WHERE user_id = $1 ORDER BY provider", {user}))
        out.push_back(row.text("provider"));
    return out;
}

// Signing up again updates the platform and language but keeps the first created_at, so the
// person's place by date is not lost.
void Store::add_to_waitlist(const std::string& email, const std::string& platform,
                            const std::string& language, std::int64_t now) {
    db_.query(
        "INSERT INTO waitlist (email, platform, language, created_at) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (email) DO UPDATE SET platform = excluded.platform, "
        "language = excluded.language",
        {lower(email), platform, language, now});
}

bool Store::on_waitlist(const std::string& email) {
    return !db_.query("SELECT email FROM waitlist WHERE email = $1", {lower(email)}).empty();
}

// `at` is the service's time from the caller, while the id carries the system clock; audit_of()
// sorts by `at` first and uses the id to settle equal seconds.
void Store::audit(const std::string& actor, const std::string& action, const std::string& target,
                  const std::string& detail, std::int64_t now) {
    db_.query("INSERT INTO audit (id, at, actor_id, action, target_id, detail) "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {audit_id(), now, actor, action, target, detail});
}

std::vector<AuditEntry> Store::audit_of(const std::string& target) {
    std::vector<AuditEntry> out;
    for (const auto& r :
         db_.query("SELECT * FROM audit WHERE target_id = $1 ORDER BY at, id", {target}))
        out.push_back({r.integer("at"), r.text("actor_id"), r.text("action"), r.text("target_id"),
                       r.text("detail")});
    return out;
}

} // namespace cloud
