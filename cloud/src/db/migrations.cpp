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
        {3,
         {
             R"(CREATE TABLE links (
                 token TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 org_id TEXT,
                 manifest_object_id TEXT NOT NULL,
                 title TEXT,
                 access TEXT NOT NULL DEFAULT 'anyone',
                 comments_on INTEGER NOT NULL DEFAULT 1,
                 email_comments INTEGER NOT NULL DEFAULT 0,
                 embed_sites TEXT NOT NULL DEFAULT '[]',
                 revision BIGINT NOT NULL DEFAULT 1,
                 created_at BIGINT NOT NULL,
                 views BIGINT NOT NULL DEFAULT 0,
                 last_viewed_at BIGINT,
                 revoked_at BIGINT))",
             "CREATE INDEX links_by_user ON links (user_id, created_at)",
             R"(CREATE TABLE link_invites (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 email TEXT NOT NULL,
                 source TEXT NOT NULL,
                 created_at BIGINT NOT NULL,
                 UNIQUE (token, email)))",
             R"(CREATE TABLE link_codes (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 code TEXT NOT NULL,
                 max_uses BIGINT NOT NULL DEFAULT 0,
                 uses BIGINT NOT NULL DEFAULT 0,
                 created_at BIGINT NOT NULL,
                 UNIQUE (token, code)))",
             R"(CREATE TABLE link_comments (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 parent_id TEXT,
                 name TEXT NOT NULL,
                 text TEXT NOT NULL,
                 at_ms BIGINT,
                 step_id TEXT,
                 revision BIGINT,
                 created_at BIGINT NOT NULL,
                 resolved_at BIGINT,
                 by_owner INTEGER NOT NULL DEFAULT 0,
                 seq BIGINT NOT NULL DEFAULT 0))",
             "CREATE INDEX link_comments_by_token ON link_comments (token, created_at)",
             R"(CREATE TABLE link_views (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 revision BIGINT NOT NULL,
                 kind TEXT NOT NULL,
                 source TEXT NOT NULL,
                 site TEXT,
                 device TEXT NOT NULL,
                 duration_ms BIGINT,
                 viewer_id TEXT,
                 name TEXT,
                 watched BIGINT NOT NULL DEFAULT 0,
                 furthest BIGINT NOT NULL DEFAULT 0,
                 completed INTEGER NOT NULL DEFAULT 0,
                 stretches TEXT NOT NULL DEFAULT '',
                 steps TEXT NOT NULL DEFAULT '[]',
                 created_at BIGINT NOT NULL,
                 updated_at BIGINT NOT NULL))",
             "CREATE INDEX link_views_by_token ON link_views (token, created_at)",
             R"(CREATE TABLE link_reports (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 reason TEXT NOT NULL,
                 details TEXT NOT NULL DEFAULT '',
                 contact TEXT NOT NULL DEFAULT '',
                 reporter_id TEXT,
                 created_at BIGINT NOT NULL))",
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
