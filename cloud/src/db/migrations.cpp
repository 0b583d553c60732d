/*
 * Brings a database's schema up to the newest version this program knows. The SQL sits in one
 * constant list of numbered steps, and migrate() walks that list inside a single transaction,
 * running the steps above the highest number recorded in schema_versions and recording each one
 * after its statements. The last step's number doubles as the program's own schema version, which
 * lets migrate() refuse a database that is already further on. Everything rests on the list being
 * in rising order, because the steps build on each other's tables and only the highest recorded
 * number is compared.
 */
#include "migrations.hpp"

namespace cloud::db {
namespace {

// Each step is a list of statements in the SQL both databases speak. Steps are never edited once
// released: a change of schema is a new step at the end.
struct Step {
    // Must rise from one step to the next, starting at 1, since a new database counts as version
    // 0. A step appended as 17 runs on a database at 16. A second step numbered 16 would be
    // skipped there, while on a new database both would run and the second record would clash with
    // the primary key of schema_versions, undoing the whole migration.
    int version;
    // Run one by one in this order, before the statements for a single database. A table has to
    // come before the indexes on it and the tables that refer to it: step 1 creates `users` before
    // `sessions`, and step 9 adds `links.project_id` before the index that uses it. The strings
    // are passed without parameters, so values are written into the SQL itself.
    std::vector<std::string> statements;
    // Statements for one database only (full-text search differs between them).
    std::vector<std::string> sqlite = {};
    // Runs after `statements`, so it can use what they created. Both lists default to empty, so a
    // step can leave them out. Step 12 fills them to make `library_text`: an FTS5 virtual table on
    // SQLite, and on PostgreSQL a plain table whose `doc` column the database computes, with a GIN
    // index on it. The two share the columns item_id, org_id, title, description and said, but
    // only the PostgreSQL one has a key on item_id; an FTS5 table can't refuse a second row for
    // the same item.
    std::vector<std::string> postgresql = {};
};

// The schema follows a few conventions that new steps should keep. Points in time and byte sizes
// are BIGINT, because PostgreSQL's INTEGER has only 32 bits; yes-or-no columns are INTEGER.
// Columns such as `role`, `state` or `status` are plain TEXT without a CHECK, so the database
// accepts any word and the code that writes them has to keep to the known ones. Foreign keys all
// cascade: deleting a user removes their links, and with those the links' comments and views.
// SQLite follows foreign keys only on connections where they are switched on.
const std::vector<Step>& steps() {
    // Built on the first call and shared from then on; C++ makes that first build happen once even
    // if several threads arrive together. Some unique indexes in the list cover only part of a
    // table. `sync_files_live_path` counts just the rows where `deleted` is null, so many deleted
    // rows may share a path with one live row. `org_domains_verified` lets several organizations
    // enter the same domain while only one can have it verified. Null values don't clash in a
    // unique index either, so `library_items_by_file` allows any number of items without a file.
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
        {4,
         {
             // Script review links: a shared copy of a script and the comments on it.
             R"(CREATE TABLE script_links (
                 token TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 script_path TEXT NOT NULL,
                 title TEXT NOT NULL DEFAULT '',
                 text TEXT NOT NULL,
                 plain_text TEXT NOT NULL DEFAULT '',
                 revision BIGINT NOT NULL DEFAULT 1,
                 comments_on INTEGER NOT NULL DEFAULT 1,
                 email_comments INTEGER NOT NULL DEFAULT 1,
                 created_at BIGINT NOT NULL,
                 removed_at BIGINT,
                 noticed_at BIGINT,
                 changes BIGINT NOT NULL DEFAULT 0,
                 UNIQUE (user_id, script_path)))",
             R"(CREATE TABLE script_comments (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES script_links(token) ON DELETE CASCADE,
                 parent_id TEXT,
                 name TEXT NOT NULL,
                 text TEXT NOT NULL,
                 quote TEXT,
                 anchor_start BIGINT,
                 anchor_end BIGINT,
                 anchor_revision BIGINT,
                 created_at BIGINT NOT NULL,
                 resolved_at BIGINT,
                 by_owner INTEGER NOT NULL DEFAULT 0,
                 pending INTEGER NOT NULL DEFAULT 0))",
             "CREATE INDEX script_comments_by_token ON script_comments (token, created_at)",
             "CREATE INDEX script_comments_pending ON script_comments (pending, token)",
             R"(CREATE TABLE script_link_reports (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES script_links(token) ON DELETE CASCADE,
                 reason TEXT NOT NULL,
                 details TEXT NOT NULL DEFAULT '',
                 contact TEXT NOT NULL DEFAULT '',
                 reporter_id TEXT,
                 created_at BIGINT NOT NULL))",
         }},
        // Multi-device session rooms. Only the host key's digest is kept; `expires_at` is null
        // while sockets are in the room.
        {5,
         {
             R"(CREATE TABLE relay_rooms (
                 id TEXT PRIMARY KEY,
                 key_hash TEXT NOT NULL,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 created_at BIGINT NOT NULL,
                 expires_at BIGINT))",
             "CREATE INDEX relay_rooms_by_expiry ON relay_rooms (expires_at)",
         }},
        // Library sync. `owner` names a space: "u:{user id}" for a user's own cloud, "o:{org id}"
        // for an organization's. Every write takes the next `seq` from its space's counter row in
        // its transaction, so changes commit in the order of their numbers.
        {6,
         {
             R"(CREATE TABLE sync_counters (
                 owner TEXT PRIMARY KEY,
                 counter BIGINT NOT NULL DEFAULT 0))",
             R"(CREATE TABLE sync_files (
                 id TEXT PRIMARY KEY,
                 owner TEXT NOT NULL,
                 path TEXT NOT NULL,
                 version BIGINT NOT NULL,
                 seq BIGINT NOT NULL,
                 hash TEXT NOT NULL,
                 size BIGINT NOT NULL,
                 content_type TEXT NOT NULL,
                 modified_at BIGINT NOT NULL,
                 device TEXT NOT NULL,
                 object_id TEXT NOT NULL,
                 deleted TEXT,
                 deleted_at BIGINT))",
             "CREATE INDEX sync_files_by_seq ON sync_files (owner, seq)",
             "CREATE UNIQUE INDEX sync_files_live_path ON sync_files (owner, path) WHERE deleted IS NULL",
             "CREATE INDEX sync_files_by_object ON sync_files (object_id)",
             // Objects of replaced versions, kept a while for downloads already under way.
             R"(CREATE TABLE sync_retired (
                 object_id TEXT PRIMARY KEY,
                 expires_at BIGINT NOT NULL))",
             // Object digests, taken from the stored bytes.
             R"(CREATE TABLE sync_digests (
                 object_id TEXT PRIMARY KEY,
                 sha256 TEXT NOT NULL))",
             R"(CREATE TABLE sync_tickets (
                 ticket_hash TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 expires_at BIGINT NOT NULL))",
             R"(CREATE TABLE sync_choices (
                 user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
                 space TEXT NOT NULL))",
         }},
        // Broadcasts relayed through the service: the record with its destinations (keys sealed)
        // and the pieces uploaded, whose bytes live in the objects folder's "broadcasts/{id}/".
        {7,
         {
             R"(CREATE TABLE broadcasts (
                 id TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 org_id TEXT NOT NULL DEFAULT '',
                 kind TEXT NOT NULL,
                 state TEXT NOT NULL,
                 title TEXT NOT NULL DEFAULT '',
                 input TEXT NOT NULL,
                 delay_minutes INTEGER NOT NULL DEFAULT 0,
                 start_at BIGINT,
                 duration_seconds BIGINT,
                 time_zone TEXT NOT NULL DEFAULT '',
                 started_at BIGINT,
                 ended_at BIGINT,
                 last_seq BIGINT,
                 asked_seq BIGINT,
                 last_piece_at BIGINT,
                 destinations TEXT NOT NULL,
                 watch TEXT,
                 watch_token TEXT UNIQUE,
                 host_token_hash TEXT,
                 page_deleted INTEGER NOT NULL DEFAULT 0,
                 created_at BIGINT NOT NULL))",
             "CREATE INDEX broadcasts_by_user ON broadcasts (user_id, created_at)",
             R"(CREATE TABLE broadcast_pieces (
                 broadcast_id TEXT NOT NULL REFERENCES broadcasts(id) ON DELETE CASCADE,
                 seq BIGINT NOT NULL,
                 bytes BIGINT NOT NULL,
                 duration_ms BIGINT,
                 created_at BIGINT NOT NULL,
                 PRIMARY KEY (broadcast_id, seq)))",
             // Which service process runs a broadcast's relays, until when.
             R"(CREATE TABLE broadcast_leases (
                 broadcast_id TEXT PRIMARY KEY REFERENCES broadcasts(id) ON DELETE CASCADE,
                 holder TEXT NOT NULL,
                 expires_at BIGINT NOT NULL))",
         }},
        // Objects whose record is gone and whose bytes are still to remove: written in the
        // transaction that drops the record, so a crash before the file goes leaves no orphan.
        {8,
         {
             R"(CREATE TABLE object_removals (
                 object_id TEXT PRIMARY KEY,
                 created_at BIGINT NOT NULL))",
         }},
        // Project links: the project a link plays (one live link per owner and project), the
        // revisions a link has replaced (their media stay served a while for viewers partway
        // through) and the answers viewers send.
        {9,
         {
             "ALTER TABLE links ADD COLUMN project_id TEXT",
             "CREATE UNIQUE INDEX links_live_project ON links (user_id, project_id) "
             "WHERE project_id IS NOT NULL AND revoked_at IS NULL",
             R"(CREATE TABLE link_revisions (
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 revision BIGINT NOT NULL,
                 manifest_object_id TEXT NOT NULL,
                 replaced_at BIGINT NOT NULL,
                 PRIMARY KEY (token, revision)))",
             R"(CREATE TABLE link_answers (
                 id TEXT PRIMARY KEY,
                 token TEXT NOT NULL REFERENCES links(token) ON DELETE CASCADE,
                 viewer_id TEXT,
                 step_id TEXT NOT NULL,
                 revision BIGINT NOT NULL,
                 value TEXT NOT NULL,
                 created_at BIGINT NOT NULL,
                 seq BIGINT NOT NULL))",
             "CREATE UNIQUE INDEX link_answers_by_token ON link_answers (token, seq)",
         }},
        // Organizations: people sharing storage, with their invite codes, e-mail domains, the
        // people who left (what they shared may still be theirs for a while) and an activity log
        // that is only ever appended to. The operators' log names impersonation the way the
        // console reads it.
        {10,
         {
             R"(CREATE TABLE orgs (
                 id TEXT PRIMARY KEY,
                 name TEXT NOT NULL,
                 created_at BIGINT NOT NULL,
                 admin_two_factor INTEGER NOT NULL DEFAULT 0,
                 sharing_off INTEGER NOT NULL DEFAULT 0,
                 leaving TEXT NOT NULL DEFAULT 'stays',
                 uploads TEXT NOT NULL DEFAULT 'everyone',
                 per_person_bytes BIGINT,
                 pool_bytes BIGINT NOT NULL))",
             R"(CREATE TABLE org_members (
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 role TEXT NOT NULL,
                 via TEXT NOT NULL,
                 joined_at BIGINT NOT NULL,
                 limit_bytes BIGINT,
                 PRIMARY KEY (org_id, user_id)))",
             "CREATE INDEX org_members_by_user ON org_members (user_id)",
             R"(CREATE TABLE org_invites (
                 code TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 role TEXT NOT NULL,
                 uses BIGINT NOT NULL DEFAULT 0,
                 max_uses BIGINT,
                 expires_at BIGINT,
                 note TEXT NOT NULL DEFAULT '',
                 created_at BIGINT NOT NULL))",
             "CREATE INDEX org_invites_by_org ON org_invites (org_id, created_at)",
             R"(CREATE TABLE org_domains (
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 domain TEXT NOT NULL,
                 role TEXT NOT NULL DEFAULT 'member',
                 auto_join INTEGER NOT NULL DEFAULT 0,
                 token TEXT NOT NULL,
                 verified_at BIGINT,
                 PRIMARY KEY (org_id, domain)))",
             "CREATE UNIQUE INDEX org_domains_verified ON org_domains (domain) WHERE verified_at IS NOT NULL",
             R"(CREATE TABLE org_departures (
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL,
                 left_at BIGINT NOT NULL,
                 deletes_at BIGINT,
                 PRIMARY KEY (org_id, user_id)))",
             R"(CREATE TABLE org_activity (
                 id TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 seq BIGINT NOT NULL,
                 at BIGINT NOT NULL,
                 actor_id TEXT NOT NULL,
                 by_operator INTEGER NOT NULL DEFAULT 0,
                 kind TEXT NOT NULL,
                 details TEXT NOT NULL DEFAULT '{}'))",
             "CREATE INDEX org_activity_by_org ON org_activity (org_id, seq)",
             "UPDATE audit SET action = 'impersonate.start' WHERE action = 'impersonation.start'",
             "UPDATE audit SET action = 'impersonate.end' WHERE action = 'impersonation.end'",
         }},
        // Scheduled videos: why one didn't go out, which of its mails went (each once, even with
        // several service processes), and whether the owner wants those mails at all.
        {11,
         {
             "ALTER TABLE broadcasts ADD COLUMN failure TEXT NOT NULL DEFAULT ''",
             "ALTER TABLE broadcasts ADD COLUMN mails_sent TEXT NOT NULL DEFAULT ''",
             R"(CREATE TABLE broadcast_mail_choices (
                 user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
                 emails_on INTEGER NOT NULL))",
         }},
        // Moderation: closed accounts and their copyright strikes, links taken down, how reports
        // were handled, and cases (evidence kept, legal holds). A deleted file of an account with
        // an open case leaves its bytes in `held_objects` instead of the removal queue.
        {12,
         {
             "ALTER TABLE users ADD COLUMN closed_at BIGINT",
             "ALTER TABLE users ADD COLUMN closed_reason TEXT NOT NULL DEFAULT ''",
             "ALTER TABLE users ADD COLUMN strikes INTEGER NOT NULL DEFAULT 0",
             "ALTER TABLE links ADD COLUMN removed_at BIGINT",
             "ALTER TABLE link_reports ADD COLUMN status TEXT NOT NULL DEFAULT 'open'",
             "ALTER TABLE link_reports ADD COLUMN resolution TEXT NOT NULL DEFAULT ''",
             "ALTER TABLE link_reports ADD COLUMN handled_at BIGINT",
             R"(CREATE TABLE cases (
                 id TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL,
                 reason TEXT NOT NULL,
                 objects TEXT NOT NULL DEFAULT '[]',
                 report_number TEXT NOT NULL DEFAULT '',
                 days BIGINT,
                 created_at BIGINT NOT NULL))",
             "CREATE INDEX cases_by_user ON cases (user_id)",
             R"(CREATE TABLE held_objects (
                 object_id TEXT PRIMARY KEY,
                 user_id TEXT NOT NULL,
                 created_at BIGINT NOT NULL))",
             // Each organization's Video Library: who may publish and whether comments are on,
             // its categories (one level of nesting), the items published and who liked or
             // bookmarked them. `library_text` is what search reads.
             "ALTER TABLE orgs ADD COLUMN library_publishers TEXT NOT NULL DEFAULT 'members'",
             "ALTER TABLE orgs ADD COLUMN library_comments INTEGER NOT NULL DEFAULT 1",
             R"(CREATE TABLE library_categories (
                 id TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 name TEXT NOT NULL,
                 parent_id TEXT,
                 position BIGINT NOT NULL))",
             "CREATE INDEX library_categories_by_org ON library_categories (org_id, position)",
             R"(CREATE TABLE library_items (
                 id TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 kind TEXT NOT NULL,
                 title TEXT NOT NULL,
                 description TEXT NOT NULL DEFAULT '',
                 category_id TEXT,
                 link_token TEXT,
                 file_id TEXT,
                 comments_on INTEGER NOT NULL DEFAULT 1,
                 preparing INTEGER NOT NULL DEFAULT 0,
                 views BIGINT NOT NULL DEFAULT 0,
                 duration_ms BIGINT,
                 width BIGINT,
                 height BIGINT,
                 published_at BIGINT NOT NULL))",
             "CREATE INDEX library_items_by_org ON library_items (org_id, published_at)",
             R"(CREATE TABLE library_likes (
                 item_id TEXT NOT NULL REFERENCES library_items(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 PRIMARY KEY (item_id, user_id)))",
             R"(CREATE TABLE library_bookmarks (
                 item_id TEXT NOT NULL REFERENCES library_items(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 created_at BIGINT NOT NULL,
                 PRIMARY KEY (item_id, user_id)))",
         },
         {"CREATE VIRTUAL TABLE library_text USING fts5(item_id UNINDEXED, org_id UNINDEXED, "
          "title, description, said)"},
         {R"(CREATE TABLE library_text (
                 item_id TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL,
                 title TEXT NOT NULL,
                 description TEXT NOT NULL,
                 said TEXT NOT NULL,
                 doc tsvector GENERATED ALWAYS AS (to_tsvector('simple', title || ' ' ||
                     description || ' ' || said)) STORED))",
          "CREATE INDEX library_text_doc ON library_text USING GIN (doc)"}},
        // The Library's conversation: comments on items (one level of replies; admins hide or
        // delete them) and what people report to the organization's admins. A report keeps the
        // title it was about, so removing the video doesn't empty the admins' record.
        {13,
         {
             R"(CREATE TABLE library_comments (
                 id TEXT PRIMARY KEY,
                 item_id TEXT NOT NULL REFERENCES library_items(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 parent_id TEXT,
                 text TEXT NOT NULL,
                 hidden INTEGER NOT NULL DEFAULT 0,
                 created_at BIGINT NOT NULL))",
             "CREATE INDEX library_comments_by_item ON library_comments (item_id, created_at)",
             R"(CREATE TABLE library_reports (
                 id TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 item_id TEXT NOT NULL,
                 item_title TEXT NOT NULL,
                 comment_id TEXT,
                 comment_text TEXT,
                 reporter_id TEXT,
                 reason TEXT NOT NULL,
                 details TEXT NOT NULL DEFAULT '',
                 status TEXT NOT NULL DEFAULT 'open',
                 created_at BIGINT NOT NULL,
                 handled_at BIGINT))",
             "CREATE INDEX library_reports_by_org ON library_reports (org_id, status, created_at)",
         }},
        // Library items published from a synced recording get a web copy made in the background:
        // the service process working on one holds a claim it renews, and a copy that can't be
        // made keeps its reason for the creator.
        {14,
         {
             "ALTER TABLE library_items ADD COLUMN prepare_claimed_at BIGINT",
             "ALTER TABLE library_items ADD COLUMN prepare_failure TEXT",
             // A synced recording is published once per Library.
             "CREATE UNIQUE INDEX library_items_by_file ON library_items (org_id, file_id)",
         }},
        // A browser's broadcast arrives as WebM chunks cut anywhere; the service turns them into
        // MPEG-TS segments. A segment's row says it is whole in place; the conversion's row says
        // whether every chunk went through and, when it couldn't, why.
        {15,
         {
             R"(CREATE TABLE broadcast_segments (
                 broadcast_id TEXT NOT NULL REFERENCES broadcasts(id) ON DELETE CASCADE,
                 seq BIGINT NOT NULL,
                 created_at BIGINT NOT NULL,
                 PRIMARY KEY (broadcast_id, seq)))",
             R"(CREATE TABLE broadcast_conversions (
                 broadcast_id TEXT PRIMARY KEY REFERENCES broadcasts(id) ON DELETE CASCADE,
                 done INTEGER NOT NULL DEFAULT 0,
                 error TEXT))",
         }},
        // The Library's collections (a person's own ordered lists of videos) and the creators
        // each person follows in each organization.
        {16,
         {
             R"(CREATE TABLE library_collections (
                 id TEXT PRIMARY KEY,
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 name TEXT NOT NULL,
                 description TEXT NOT NULL DEFAULT '',
                 created_at BIGINT NOT NULL))",
             "CREATE INDEX library_collections_by_owner ON library_collections (org_id, user_id)",
             R"(CREATE TABLE library_collection_items (
                 collection_id TEXT NOT NULL REFERENCES library_collections(id) ON DELETE CASCADE,
                 item_id TEXT NOT NULL REFERENCES library_items(id) ON DELETE CASCADE,
                 position BIGINT NOT NULL,
                 PRIMARY KEY (collection_id, item_id)))",
             "CREATE INDEX library_collection_items_by_item ON library_collection_items (item_id)",
             R"(CREATE TABLE library_follows (
                 org_id TEXT NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,
                 user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 creator_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                 created_at BIGINT NOT NULL,
                 PRIMARY KEY (org_id, user_id, creator_id)))",
             "CREATE INDEX library_follows_by_creator ON library_follows (org_id, creator_id)",
         }},
    };
    // A new step goes at the end of the list above and has to work on tables that already hold
    // rows. A NOT NULL column added to an existing table needs a default, as in steps 11 and 12,
    // or the old rows would have no value for it. A new unique index fails if existing rows
    // already clash. `links_live_project` can't meet that in step 9, because `project_id` has just
    // been added, is null in each old row, and the index leaves nulls out.
    return all;
}

} // namespace

// Gives the version this program was built for, 16 with the present list, and not the one a
// database is at; that is read from schema_versions in migrate(). Appending a step raises it
// without any other edit, so there is no separate constant to keep in line with the list.
int schema_version() {
    // Takes the last step instead of searching for the highest number, which is right only while
    // the list is in rising order. The list must not be empty, since back() on an empty vector is
    // undefined.
    return steps().back().version;
}

// Can be run at each start. On a database already at the newest version no step runs, and only the
// lock, the table check and the version query are left. Otherwise the missing steps succeed or
// fail together, because both SQLite and PostgreSQL can roll back changes of schema. From version
// 13, steps 14, 15 and 16 run; if 15 throws, 14 is undone as well and the database is still at 13.
// The exception passes through open(), so the caller gets no database with a half-built schema.
void migrate(Database& database) {
    // All SQL in here must go through `c`. Database::query() would take another connection from
    // the pool, outside this transaction: it couldn't see tables that aren't committed yet, and
    // its changes would stay after a rollback. For the same reason a step can't hold statements
    // that refuse to run in a transaction, such as VACUUM or PostgreSQL's CREATE INDEX
    // CONCURRENTLY. Capturing by reference is fine because transaction() calls the work before it
    // returns.
    database.transaction([&](Connection& c) {
        // Lets one service process migrate at a time when several start together on PostgreSQL.
        // The second waits here until the first one's transaction ends, which frees the lock on
        // commit and rollback alike, so there is no unlock call. Under the default isolation it
        // then reads the version the first has just committed and finds nothing to do. The lock
        // has to come before the table is created, as two sessions running CREATE TABLE IF NOT
        // EXISTS at once can still collide. The number is only the lock's key, but each process
        // must use the same one.
        if (database.kind() == "postgresql")
            c.query("SELECT pg_advisory_xact_lock(81140)", {});
        // Created here and not as a step, because the steps can't be chosen until this table can
        // be read. IF NOT EXISTS makes the statement harmless on later starts. The table gets one
        // row for each step applied, and its primary key refuses to record the same version twice.
        c.query("CREATE TABLE IF NOT EXISTS schema_versions (version INTEGER PRIMARY KEY, "
                "applied_at BIGINT NOT NULL)",
                {});
        // MAX over an empty table still answers with one row, holding null, and COALESCE turns
        // that null into 0. So front() has a row to return even on a new database. The alias gives
        // the column a fixed name for the lookup below, which throws when no column has the name
        // asked for.
        Rows current = c.query("SELECT COALESCE(MAX(version), 0) AS v FROM schema_versions", {});
        // Read once, before the loop, and not changed as steps are applied, so each step is
        // compared with where the database stood at the start. A new database gives 0 and gets the
        // whole list, from step 1 on. The cell arrives as decimal text, such as "13", and
        // integer() turns it into a number.
        std::int64_t at = current.front().integer("v");
        // A database can be ahead when a newer release has already migrated it. At 17 against a
        // known 16 this throws, the transaction is rolled back and open() fails. Without the check
        // the loop would skip each step and the service would start on tables it doesn't know. An
        // equal version passes, since 16 is not greater than 16.
        if (at > schema_version())
            throw std::runtime_error("The database's schema (version " + std::to_string(at) +
                                     ") is newer than this service knows; update the service.");
        // The order of the list is the order of the changes, and later steps count on earlier
        // ones. Step 9 alters `links` from step 3, step 10 rewrites rows of `audit` from step 1,
        // step 11 adds columns to `broadcasts` from step 7, and step 14 adds columns to
        // `library_items` from step 12. Run out of order, these would fail on a missing table.
        for (const Step& step : steps()) {
            // Only the highest recorded number counts, not which rows are present. With the
            // database at 13, steps 1 to 13 are passed over and 14 is the first to run. A step
            // slipped in below a version that databases have already reached would therefore never
            // run on them, and neither would an edit to an old step.
            if (step.version <= at)
                continue;
            // The first statement that fails throws out of both loops, which leaves the rest of
            // the step undone and its version unrecorded. Steps may change rows as well as tables:
            // step 10 ends by renaming two actions in `audit`, which touches nothing on a new
            // database because the table is still empty.
            for (const auto& sql : step.statements)
                c.query(sql, {});
            // Picks one list by the kind of database; anything other than "postgresql" gets the
            // SQLite one. Both sides are vectors of the same type and constness, so the loop walks
            // the chosen list in place without copying it. For a step that left both out it does
            // nothing. In step 12 it runs one statement on SQLite, and two on PostgreSQL, where
            // the table must exist before its index.
            for (const auto& sql : database.kind() == "postgresql" ? step.postgresql : step.sqlite)
                c.query(sql, {});
            // Recorded last and in the same transaction, so a version is stored only along with
            // the changes it stands for. The next start reads the highest of these rows to know
            // where to go on. A new database ends up with a row for each step in the list, not
            // just one for the newest. The time is in seconds since 1970, and both values are
            // widened to the 64-bit integer that a parameter can hold.
            c.query("INSERT INTO schema_versions (version, applied_at) VALUES ($1, $2)",
                    {std::int64_t{step.version}, std::int64_t{std::time(nullptr)}});
        }
    });
}

} // namespace cloud::db
