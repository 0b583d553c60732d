#include "migrations.hpp"

namespace cloud::db {
namespace {

// Each step is a list of statements in the SQL both databases speak. Steps are never edited once
// released: a change of schema is a new step at the end.
struct Step {
    int version;
    std::vector<std::string> statements;
};

const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {1,
         {
             R"(CREATE TABLE users (
                 id TEXT PRIMARY KEY,
                 email TEXT NOT NULL UNIQUE,
                 name TEXT NOT NULL,
                 password_hash TEXT,
                 email_verified INTEGER NOT NULL DEFAULT 0,
                 admin INTEGER NOT NULL DEFAULT 0,
                 created_at BIGINT NOT NULL,
                 picture_version INTEGER,
                 picture_object TEXT,
                 picture_type TEXT,
                 policy_agreed_at BIGINT,
                 two_factor INTEGER NOT NULL DEFAULT 0,
                 totp_secret TEXT,
                 totp_pending TEXT,
                 totp_last_step BIGINT NOT NULL DEFAULT 0,
                 locked_until BIGINT NOT NULL DEFAULT 0))",
             R"(CREATE TABLE sessions (
                 id TEXT PRIMARY KEY,
                 token_hash TEXT NOT NULL UNIQUE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 kind TEXT NOT NULL,
                 operator_id TEXT,
                 created_at BIGINT NOT NULL,
                 expires_at BIGINT NOT NULL,
                 revoked_at BIGINT,
                 last_seen BIGINT NOT NULL))",
             "CREATE INDEX sessions_user ON sessions(user_id)",
             R"(CREATE TABLE two_factor_pending (
                 token_hash TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 expires_at BIGINT NOT NULL,
                 tries INTEGER NOT NULL DEFAULT 0))",
             R"(CREATE TABLE backup_codes (
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 code_hash TEXT NOT NULL,
                 used_at BIGINT,
                 PRIMARY KEY (user_id, code_hash)))",
             R"(CREATE TABLE email_codes (
                 email TEXT NOT NULL,
                 purpose TEXT NOT NULL,
                 code_hash TEXT NOT NULL,
                 detail TEXT NOT NULL DEFAULT '',
                 expires_at BIGINT NOT NULL,
                 tries INTEGER NOT NULL DEFAULT 0,
                 PRIMARY KEY (email, purpose)))",
             R"(CREATE TABLE rate_hits (
                 key TEXT PRIMARY KEY,
                 window_start BIGINT NOT NULL,
                 count INTEGER NOT NULL))",
             R"(CREATE TABLE oauth_states (
                 state_hash TEXT PRIMARY KEY,
                 provider TEXT NOT NULL,
                 verifier TEXT NOT NULL,
                 app_challenge TEXT,
                 callback_url TEXT NOT NULL,
                 error_callback_url TEXT NOT NULL,
                 expires_at BIGINT NOT NULL))",
             R"(CREATE TABLE app_codes (
                 code_hash TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 challenge TEXT NOT NULL,
                 expires_at BIGINT NOT NULL,
                 used_at BIGINT))",
             R"(CREATE TABLE linked_accounts (
                 provider TEXT NOT NULL,
                 subject TEXT NOT NULL,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 PRIMARY KEY (provider, subject)))",
             R"(CREATE TABLE waitlist (
                 email TEXT PRIMARY KEY,
                 platform TEXT NOT NULL,
                 language TEXT NOT NULL,
                 created_at BIGINT NOT NULL))",
             R"(CREATE TABLE audit (
                 id TEXT PRIMARY KEY,
                 at BIGINT NOT NULL,
                 actor_id TEXT NOT NULL,
                 action TEXT NOT NULL,
                 target_id TEXT NOT NULL,
                 detail TEXT NOT NULL DEFAULT ''))",
         }},
        {2,
         {
             // Stored objects: the bytes live in the objects folder under the id.
             R"(CREATE TABLE objects (
                 id TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 org_id TEXT NOT NULL DEFAULT '',
                 object_key TEXT NOT NULL,
                 size BIGINT NOT NULL,
                 content_type TEXT NOT NULL,
                 copy_of TEXT NOT NULL DEFAULT '',
                 created_at BIGINT NOT NULL,
                 UNIQUE (user_id, org_id, object_key)))",
             // Uploads in parts under way; the parts live in the objects folder's "uploads".
             R"(CREATE TABLE uploads (
                 id TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 org_id TEXT NOT NULL DEFAULT '',
                 object_key TEXT NOT NULL,
                 size BIGINT NOT NULL,
                 content_type TEXT NOT NULL,
                 copy_of TEXT NOT NULL DEFAULT '',
                 part_size BIGINT NOT NULL,
                 part_count BIGINT NOT NULL,
                 created_at BIGINT NOT NULL))",
             "CREATE INDEX uploads_user ON uploads(user_id)",
             "CREATE INDEX uploads_created ON uploads(created_at)",
         }},
    };
    return all;
}

} // namespace

int schema_version() {
    return steps().back().version;
}

void migrate(Database& database) {
    database.transaction([&](Connection& c) {
        if (database.kind() == "postgresql")
            c.query("SELECT pg_advisory_xact_lock(81140)", {});
        c.query("CREATE TABLE IF NOT EXISTS schema_versions (version INTEGER PRIMARY KEY, "
                "applied_at BIGINT NOT NULL)",
                {});
        Rows current = c.query("SELECT COALESCE(MAX(version), 0) AS v FROM schema_versions", {});
        std::int64_t at = current.front().integer("v");
        if (at > schema_version())
            throw std::runtime_error("The database's schema (version " + std::to_string(at) +
                                     ") is newer than this service knows; update the service.");
        for (const Step& step : steps()) {
            if (step.version <= at)
                continue;
            for (const auto& sql : step.statements)
                c.query(sql, {});
            c.query("INSERT INTO schema_versions (version, applied_at) VALUES ($1, $2)",
                    {std::int64_t{step.version}, std::int64_t{std::time(nullptr)}});
        }
    });
}

} // namespace cloud::db
