// Library sync: the files of each space with their versions, the changes since a cursor, uploads
// of new content, commits that check the version they build on, moves, deletions, restores,
// signed downloads (one or a batch), one-time tickets for the socket that says "changed", and
// the space a user chose last.
#include "crypto.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"
#include "routes/sync.hpp"
#include "routes/uploads_common.hpp"

#include <fstream>

namespace cloud {

namespace {

using db::Connection;
using db::Row;

// Rows in one answer of changes. The query there asks for one row more, so a change here needs no
// second edit.
constexpr std::int64_t page_size = 500;
constexpr std::int64_t delete_batch = 500;
constexpr std::int64_t download_batch = 500;
// In seconds, 2,592,000. sweep and restore both measure by it, so a file stops being restorable at
// the moment it becomes due for removal.
constexpr std::int64_t deleted_kept = 30 * 24 * 3600;
// In seconds, 86,400. Keep it longer than download_lifetime (21,600), so an address handed out
// just before a file was replaced still finds its bytes until it expires.
constexpr std::int64_t replaced_kept = 24 * 3600;
constexpr std::int64_t ticket_lifetime = 60;
constexpr std::int64_t download_lifetime = 6 * 3600;
// live_ticket builds addresses with this prefix, and sync_live recognizes them by it and cuts it
// off by its length.
constexpr std::string_view live_prefix = "/v1/sync/live/";

// stored_bytes computes this again from the object and expiry in the address, so a change to
// either makes the signature differ. Changing the label or the order of the fields would end all
// addresses already handed out.
std::string download_signature(Service& s, const std::string& object, std::int64_t expires) {
    return storage_signature(s, {"sync-download", object, std::to_string(expires)});
}

// The order matters: commit inserts by position, with eleven parameters up to object_id and then
// NULL for deleted and deleted_at. A new column here needs a value there too.
constexpr const char* file_columns = "id, owner, path, version, seq, hash, size, content_type, "
                                     "modified_at, device, object_id, deleted, deleted_at";

// Needs a row selected with file_columns. The owner, the change number and the object's id stay
// out of the answer.
json record_json(const Row& r) {
    json out = {{"id", r.text("id")},
                {"path", r.text("path")},
                {"version", r.integer("version")},
                {"hash", r.text("hash")},
                {"size", r.integer("size")},
                {"contentType", r.text("content_type")},
                {"modifiedAt", r.integer("modified_at")},
                {"device", r.text("device")}};
    // The value is the reason given at deletion, such as "deleted". A live file has no such field
    // at all, so clients can test for its presence.
    if (!r.null("deleted"))
        out["deleted"] = r.text("deleted");
    return out;
}

// The space a request names, as the owner the rows are kept under: the user's own, or an
// organization's they belong to as more than a viewer.
std::string owner_of(Service& s, const User& user, const json& space) {
    // Null and "" both mean the user's own space. The prefixes "u:" and "o:" keep a user and an
    // organization with equal ids apart in the one owner column.
    if (space.is_null() || (space.is_string() && space.get<std::string>().empty()))
        return "u:" + user.id;
    // A space that is neither null nor a string, such as a number, falls through to the same 404
    // as an unknown organization or a viewer's, so the answer doesn't tell which it was.
    if (space.is_string()) {
        auto member = OrgsStore(s.database()).member(space.get<std::string>(), user.id);
        if (member && member->role != "viewer")
            return "o:" + member->org_id;
    }
    throw ApiError(404, "no_space", "That cloud isn't one of yours.");
}

// A body without "space" counts as null and so means the user's own space.
std::string owner_from_body(Service& s, const User& user, const json& body) {
    return owner_of(s, user, body.contains("space") ? body["space"] : json(nullptr));
}

// The organization whose storage a space's files count against ("" for the user's own).
std::string org_of(const std::string& owner) {
    // "o:42" gives "42" and "u:42" gives "". The result is compared with an object's org_id, where
    // "" likewise stands for no organization.
    return owner.starts_with("o:") ? owner.substr(2) : "";
}

// Whether the user may read the files of the space `owner`.
bool sees(Service& s, const User& user, const std::string& owner) {
    // Membership is looked up at each call, so someone who left the organization or became a
    // viewer loses access with the next request. An owner with neither form is refused.
    if (owner == "u:" + user.id)
        return true;
    auto member = owner.starts_with("o:") ? OrgsStore(s.database()).member(org_of(owner), user.id)
                                          : std::nullopt;
    return member && member->role != "viewer";
}

// Paths are relative, with "/" between the parts, and at most 4096 bytes long. Control characters
// are refused; the cast to unsigned keeps the bytes of UTF-8 letters, negative where char is
// signed, from counting as such.
std::string checked_path(const json& body, const char* field) {
    std::string path = text_field(body, field);
    bool bad = path.empty() || path.size() > 4096 || path.front() == '/' || path.back() == '/' ||
               std::any_of(path.begin(), path.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    // Checks each part between slashes: "a/b" gives "a" at 0 and "b" at 2, then at becomes 4 and
    // the loop ends. "a//b" gives an empty part at 2 and is refused, as is "a/../b".
    for (std::size_t at = 0; !bad && at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + at, end - at);
        bad = part.empty() || part == "." || part == "..";
        at = end + 1;
    }
    if (bad)
        throw ApiError(400, "bad_path", "That isn't a library path.");
    return path;
}

// The file's "hash": its SHA-256 in lower-case hex.
std::string hash_field(const json& body) {
    std::string hash = text_field(body, "hash");
    // Upper-case hex is refused, not converted, because the hash is later compared as text with
    // lower-case digests.
    if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw ApiError(400, "bad_hash", "The file's SHA-256 is missing.");
    return hash;
}

// The next change number of a space, taken under the counter row's lock (PostgreSQL) or the
// write lock (SQLite), so numbers commit in order.
std::int64_t next_seq(Connection& c, const std::string& owner) {
    // Makes sure the counter row exists, so the update below returns a row and front() is valid. A
    // new space starts at 0 and hands out 1 first, which is why the cursor 0 means from the
    // beginning.
    c.query("INSERT INTO sync_counters (owner, counter) VALUES ($1, 0) ON CONFLICT (owner) DO "
            "NOTHING",
            {owner});
    return c
        .query("UPDATE sync_counters SET counter = counter + 1 WHERE owner = $1 RETURNING counter",
               {owner})
        .front()
        .integer("counter");
}

// The live file at a path (its rows keep the column names its row points to).
std::optional<db::Rows> live_at(Connection& c, const std::string& owner, const std::string& path) {
    auto rows = c.query(std::string("SELECT ") + file_columns +
                            " FROM sync_files WHERE owner = $1 AND path = $2 AND deleted IS NULL",
                        {owner, path});
    // Deleted rows at the same path don't count, so a new file can take the path of a deleted one
    // that is still kept for restoring.
    if (rows.empty())
        return std::nullopt;
    return rows;
}

// Made here and thrown by the caller. "current" is null when nothing is live at the path, for
// instance when the file was deleted or moved after the device last looked.
ApiError conflict(const std::optional<db::Rows>& current) {
    return ApiError(409, "sync_conflict", "The cloud has a newer version of this file.",
                    {{"current", current ? record_json(current->front()) : json(nullptr)}});
}

// Objects of replaced versions after a day, and deleted files after 30 days, go for good.
void sweep(Service& s) {
    auto& d = s.database();
    ObjectsStore objects(d, s.objects());
    // The object goes before its row in sync_retired: if deleting it throws, the row is still
    // there and the next sweep tries again.
    for (const auto& row :
         d.query("SELECT object_id FROM sync_retired WHERE expires_at <= $1", {s.now()})) {
        objects.delete_object(row.text("object_id"));
        d.query("DELETE FROM sync_retired WHERE object_id = $1", {row.text("object_id")});
        d.query("DELETE FROM sync_digests WHERE object_id = $1", {row.text("object_id")});
    }
    // The row goes first here, so restore can't bring back a file whose bytes are already gone.
    // The digest goes with the object, as nothing would ask for it again.
    for (const auto& row : d.query("SELECT id, object_id FROM sync_files WHERE deleted IS NOT NULL "
                                   "AND deleted_at <= $1",
                                   {s.now() - deleted_kept})) {
        d.query("DELETE FROM sync_files WHERE id = $1", {row.text("id")});
        objects.delete_object(row.text("object_id"));
        d.query("DELETE FROM sync_digests WHERE object_id = $1", {row.text("object_id")});
    }
}

std::string digest_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Couldn't read a stored object.");
    crypto::Sha256 sum;
    std::vector<char> buffer(4 * 1024 * 1024);
    // The last read is usually short and ends the loop, so gcount, not the buffer's size, says how
    // much to add: 10 MiB are read as 4, 4 and 2. An empty file adds nothing and gets the digest
    // of no bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sum.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return sum.hex();
}

// The object a commit names: the caller's, made for sync, and bound to no file yet. A one-part
// upload whose part arrived is completed here.
StoredObject commit_object(Service& s, const User& user, const std::string& id) {
    ObjectsStore objects(s.database(), s.objects());
    auto object = objects.find_object(id);
    // The same id may name an upload or a finished object. Only the caller's own upload with a
    // "sync/" key is completed, so a commit can't finish someone else's upload or one made for
    // another purpose.
    if (!object) {
        auto upload = UploadsStore(s.database()).find(id);
        if (upload && upload->user_id == user.id && upload->key.starts_with("sync/"))
            object = complete_single_part(s, *upload);
    }
    if (!object || object->user_id != user.id || !object->key.starts_with("sync/"))
        throw ApiError(404, "object_not_found", "The uploaded file isn't in storage.");
    // Looks at live and deleted files and at replaced versions. If two versions shared an object,
    // sweeping one of them would delete the bytes the other still needs.
    if (!s.database()
             .query("SELECT id FROM sync_files WHERE object_id = $1 UNION SELECT object_id FROM "
                    "sync_retired WHERE object_id = $1",
                    {object->id})
             .empty())
        throw ApiError(400, "object_in_use", "That upload already belongs to a version.");
    return *object;
}

// Reads the whole object the first time and keeps the result, so a commit repeated after a version
// conflict doesn't hash a large file again. Two requests at once may both compute it; the second
// insert then does nothing.
std::string object_digest(Service& s, const StoredObject& object) {
    auto known = s.database().query("SELECT sha256 FROM sync_digests WHERE object_id = $1",
                                    {object.id});
    if (!known.empty())
        return known.front().text("sha256");
    auto path = s.objects().path_of(object.id);
    std::string digest = digest_of_file(*path);
    s.database().query("INSERT INTO sync_digests (object_id, sha256) VALUES ($1, $2) ON CONFLICT "
                       "(object_id) DO NOTHING",
                       {object.id, digest});
    return digest;
}

// Answers with deleted files too: a deletion gives the row a new change number, which is how other
// devices learn of it.
void changes(Context& ctx) {
    User user = ctx.user();
    std::string owner = owner_of(ctx.service, user, json(ctx.query_value("space").value_or("")));
    auto after = whole_number(ctx.query_value("after").value_or("0"));
    if (!after || *after < 0)
        throw ApiError(400, "bad_cursor", "That sync cursor isn't one this service gave.");
    std::int64_t from = *after;
    // The extra row only tells whether more follow: 501 rows give 500 files and "more" true, while
    // exactly 500 give "more" false.
    auto rows = ctx.service.database().query(
        std::string("SELECT ") + file_columns +
            " FROM sync_files WHERE owner = $1 AND seq > $2 ORDER BY seq LIMIT $3",
        {owner, from, page_size + 1});
    json files = json::array();
    // Starts at the given cursor, so an answer without changes returns the same one and the device
    // doesn't fall back to the beginning.
    std::int64_t cursor = from;
    bool more = static_cast<std::int64_t>(rows.size()) > page_size;
    for (std::size_t i = 0; i < rows.size() && static_cast<std::int64_t>(i) < page_size; ++i) {
        files.push_back(record_json(rows.rows[i]));
        cursor = rows.rows[i].integer("seq");
    }
    ctx.response.set(http::field::cache_control, "no-store");
    // The cursor goes out as text and comes back as the "after" value, where whole_number reads
    // it.
    ctx.json_answer(200, {{"files", files}, {"cursor", std::to_string(cursor)}, {"more", more}});
}

// First half of an upload: it checks the request and the room and hands out the upload address.
// The file shows up in the space only when commit names the uploaded object.
void start_file(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    require_confirmed(s, user);
    if (!user.policy_agreed_at)
        throw ApiError(403, "agree_first", "Agree to the acceptable use policy first.");
    json body = ctx.body();
    std::string owner = owner_from_body(ctx.service, user, body);
    std::string path = checked_path(body, "path");
    // A missing size becomes -1 and is refused, while 0 is valid, as empty files sync too.
    std::int64_t size = integer_field(body, "size").value_or(-1);
    if (size < 0)
        throw ApiError(400, "bad_size", "The file's size is missing.");
    std::string hash = hash_field(body);
    std::string content_type = content_type_field(body);

    auto& d = s.database();
    auto live = d.query("SELECT id, version, hash FROM sync_files WHERE owner = $1 AND path = $2 "
                        "AND deleted IS NULL",
                        {owner, path});
    // The same content is already live at this path, so nothing is uploaded. This comes before the
    // storage checks, so a device can confirm its files even when the storage is full.
    if (!live.empty() && live.front().text("hash") == hash) {
        ctx.json_answer(200, {{"unchanged", true},
                              {"file",
                               {{"id", live.front().text("id")},
                                {"version", live.front().integer("version")}}}});
        return;
    }
    // Both sweeps run before the room is counted, so what has expired is removed first.
    sweep_abandoned_uploads(s);
    sweep(s);
    refuse_when_sharing_off(s, user.id);
    std::string org_id = org_of(owner);
    if (!org_id.empty()) {
        OrgsStore orgs(d);
        check_org_room(s, *orgs.find(org_id), *orgs.member(org_id, user.id), size);
    } else {
        std::int64_t quota = s.config().limits.storage_bytes;
        if (quota <= 0)
            throw ApiError(403, "no_storage", "Your plan doesn't include storage in Velmora's cloud.");
        // Uploads under way count as used. With a quota of 100, 60 stored and 30 pending, a file
        // of 10 fits and one of 11 is refused.
        std::int64_t used = ObjectsStore(d, s.objects()).used_bytes(user.id) +
                            UploadsStore(d).pending_bytes(user.id, "");
        // Subtracting from the quota keeps a huge size sent by the client from overflowing, which
        // adding it to the used bytes could do.
        if (size > quota - used)
            throw ApiError(403, "over_quota",
                           "There isn't enough room left in your storage for this file.",
                           {{"usedBytes", used}, {"quotaBytes", quota}});
    }
    // Every upload gets a key of its own: a version never replaces another's bytes.
    Upload upload;
    upload.user_id = user.id;
    upload.org_id = org_id;
    // commit_object accepts only keys that begin with "sync/", so the prefix must stay the same in
    // both places.
    upload.key = "sync/" + crypto::random_id();
    upload.size = size;
    upload.content_type = content_type;
    // Neither the id nor the part count is set above, so both are read only after this call.
    json answer = start_upload(ctx, upload);
    json out;
    // A one-part upload needs just its id and address: the device sends the bytes and then commits
    // with the id, and commit_object completes it.
    if (upload.part_count == 1)
        out["upload"] = {{"id", upload.id}, {"url", part_url(ctx, upload, 1)}};
    else
        out["upload"] = answer;
    ctx.json_answer(200, out);
}

// Second half of an upload. The object is checked outside the transaction, since hashing may take
// long; the version check and the write happen inside it.
void commit(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string owner = owner_from_body(ctx.service, user, body);
    std::string path = checked_path(body, "path");
    // The version the device built on must be stated. A missing one becomes -1 and is refused, so
    // it can't pass for 0, a new file.
    std::int64_t base = integer_field(body, "base").value_or(-1);
    if (base < 0)
        throw ApiError(400, "bad_base", "Say which version this one replaces (0 for a new file).");
    std::string hash = hash_field(body);
    // A missing or negative time is stored as 0 instead of failing the commit.
    std::int64_t modified_at = std::max<std::int64_t>(0, integer_field(body, "modifiedAt").value_or(0));
    std::string device = text_field(body, "device").substr(0, 200);
    StoredObject object = commit_object(s, user, text_field(body, "objectId"));
    // The object must have been uploaded for this same space's storage. Otherwise bytes counted
    // against a user could end up in an organization's space, or the other way round.
    if (object.org_id != org_of(owner))
        throw ApiError(404, "object_not_found", "The uploaded file isn't in storage.");
    // The wrong bytes are deleted at once, so the device has to start a new upload; committing the
    // same object again can't succeed.
    if (object_digest(s, object) != hash) {
        ObjectsStore(s.database(), s.objects()).delete_object(object.id);
        throw ApiError(400, "hash_mismatch", "The uploaded bytes don't match the file's SHA-256.");
    }

    std::string id;
    std::int64_t version = 0;
    try {
        s.database().transaction([&](Connection& c) {
            // Comes first because it takes the space's lock: no other change that takes a number
            // can slip in between the version check and the write.
            std::int64_t seq = next_seq(c, owner);
            auto current = live_at(c, owner, path);
            // With base 0 the path must be free. With base 3 the live file must be at version 3
            // and becomes 4; at version 4, or with nothing live there, the answer is a conflict.
            if (base == 0 ? current.has_value()
                          : (!current || current->front().integer("version") != base))
                throw conflict(current);
            // A new version updates the row in place, so the file keeps its id and only the row's
            // contents change.
            if (current) {
                id = current->front().text("id");
                version = base + 1;
                c.query("UPDATE sync_files SET version = $2, seq = $3, hash = $4, size = $5, "
                        "content_type = $6, modified_at = $7, device = $8, object_id = $9 WHERE "
                        "id = $1",
                        {id, version, seq, hash, object.size, object.content_type, modified_at,
                         device, object.id});
                // The old object isn't deleted yet, as downloads of the earlier version may still
                // be running; sweep removes it once it expires.
                c.query("INSERT INTO sync_retired (object_id, expires_at) VALUES ($1, $2)",
                        {current->front().text("object_id"), s.now() + replaced_kept});
            } else {
                id = crypto::random_id();
                version = 1;
                c.query(std::string("INSERT INTO sync_files (") + file_columns +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, NULL, NULL)",
                        {id, owner, path, version, seq, hash, object.size, object.content_type,
                         modified_at, device, object.id});
            }
            s.sync_changed(c, owner);
        });
    } catch (const db::Conflict&) {
        // Another commit made the path live first.
        std::optional<db::Rows> current;
        // Reads in a new transaction because the failed one is over. The answer then shows the
        // file that won, like any other version conflict.
        s.database().transaction([&](Connection& c) { current = live_at(c, owner, path); });
        throw conflict(current);
    }
    ctx.json_answer(200, {{"file", {{"id", id}, {"version", version}}}});
}

// Moves one file or a whole folder. Folders have no rows of their own; they exist only as the
// beginnings of file paths.
void move(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string owner = owner_from_body(ctx.service, user, body);
    std::string from = checked_path(body, "from");
    std::string to = checked_path(body, "to");
    // Moving "a" to "a/b" is refused, but "a" to "ab" is fine, which is why the slash is added
    // before comparing.
    if (to == from || to.starts_with(from + "/"))
        throw ApiError(400, "bad_path", "A folder can't move into itself.");
    std::int64_t moved = 0;
    try {
        s.database().transaction([&](Connection& c) {
            std::int64_t seq = next_seq(c, owner);
            std::string under = from + "/";
            auto rows = c.query(
                "SELECT id, path FROM sync_files WHERE owner = $1 AND deleted IS NULL AND (path "
                "= $2 OR substr(path, 1, $3) = $4)",
                {owner, from, static_cast<std::int64_t>(under.size()), under});
            for (const auto& row : rows) {
                std::string old = row.text("path");
                // With from "a" and to "b/c", the file "a" becomes "b/c" and "a/x" becomes
                // "b/c/x": the rest of the old path keeps its leading slash.
                std::string target = old == from ? to : to + old.substr(from.size());
                // The version stays as it was, since the content didn't change. A device can
                // commit at the new path with the version it already knows.
                c.query("UPDATE sync_files SET path = $2, seq = $3 WHERE id = $1",
                        {row.text("id"), target, seq});
                ++moved;
            }
            if (moved == 0)
                throw ApiError(404, "not_found", "Nothing in the cloud is at that path.");
            s.sync_changed(c, owner);
        });
    } catch (const db::Conflict&) {
        // One taken target stops the whole move, as all rows change in a single transaction.
        throw ApiError(409, "exists", "The cloud already has a file at that path.");
    }
    ctx.json_answer(200, {{"moved", moved}});
}

void remove_files(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string owner = owner_from_body(ctx.service, user, body);
    if (!body.contains("ids") || !body["ids"].is_array())
        throw ApiError(400, "bad_request", "Say which files to delete.");
    if (static_cast<std::int64_t>(body["ids"].size()) > delete_batch)
        throw ApiError(400, "too_many",
                       "Delete at most " + std::to_string(delete_batch) + " files at a time.");
    // The reason doubles as the mark of a deleted file, since live rows are found by NULL in this
    // column. A missing or overlong reason is replaced, not refused.
    std::string why = text_field(body, "why");
    if (why.empty() || why.size() > 64)
        why = "deleted";
    std::int64_t deleted = 0;
    s.database().transaction([&](Connection& c) {
        std::int64_t seq = next_seq(c, owner);
        // Entries that aren't text are skipped, and ids that are unknown, in another space or
        // already deleted match no row. A live file listed twice counts once.
        for (const auto& id : body["ids"]) {
            if (!id.is_string())
                continue;
            // Only marks the row. Its object stays in storage and isn't put into sync_retired, so
            // restore can bring the file back.
            deleted += static_cast<std::int64_t>(
                c.query("UPDATE sync_files SET deleted = $3, deleted_at = $4, seq = $5 WHERE id = "
                        "$1 AND owner = $2 AND deleted IS NULL RETURNING id",
                        {id.get<std::string>(), owner, why, s.now(), seq})
                    .size());
        }
        // Without a deletion there is nothing for other devices to fetch, so they aren't told.
        if (deleted > 0)
            s.sync_changed(c, owner);
    });
    ctx.json_answer(200, {{"deleted", deleted}});
}

// The caller says where the file comes back, because its old path may have been taken in the
// meantime.
void restore(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json body = ctx.body();
    std::string owner = owner_from_body(ctx.service, user, body);
    std::string id = text_field(body, "id");
    std::string path = checked_path(body, "path");
    sweep(s);
    json file;
    try {
        s.database().transaction([&](Connection& c) {
            std::int64_t seq = next_seq(c, owner);
            auto rows = c.query(std::string("SELECT ") + file_columns +
                                    " FROM sync_files WHERE id = $1 AND owner = $2",
                                {id, owner});
            // The age is checked here as well, since a file can reach the limit just after the
            // sweep above. A file that isn't deleted passes too and simply takes the given path.
            if (rows.empty() || (!rows.front().null("deleted") &&
                                 rows.front().integer("deleted_at") + deleted_kept <= s.now()))
                throw ApiError(404, "not_found", "That file is no longer in the cloud.");
            c.query("UPDATE sync_files SET deleted = NULL, deleted_at = NULL, path = $2, seq = $3 "
                    "WHERE id = $1",
                    {id, path, seq});
            // Read again inside the transaction, so the answer shows the new path and no longer
            // has the "deleted" field.
            file = record_json(
                c.query(std::string("SELECT ") + file_columns + " FROM sync_files WHERE id = $1",
                        {id})
                    .front());
            s.sync_changed(c, owner);
        });
    } catch (const db::Conflict&) {
        throw ApiError(409, "exists", "The cloud already has a file at that path.");
    }
    ctx.json_answer(200, {{"file", file}});
}



// The request names only a file, so the space comes from its row and is then checked against the
// user. A file of someone else's space gets the same 404 as an unknown id.
void download(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    auto rows = s.database().query(
        "SELECT owner, object_id FROM sync_files WHERE id = $1 AND deleted IS NULL",
        {ctx.param("id")});
    if (rows.empty() || !sees(s, user, rows.front().text("owner")))
        throw ApiError(404, "not_found", "That file is no longer in the cloud.");
    ctx.response.set(http::field::cache_control, "no-store");
    // The address names the object, not the file, so it keeps fetching this version even if a
    // newer one is committed meanwhile.
    ctx.json_answer(200, {{"url", sync_download_address(ctx, rows.front().text("object_id"))}});
}

// Download addresses for many files of one space at once, each with the version it fetches: a
// device pulling thousands of files asks once per batch instead of once per file. Ids that
// aren't live files of the space are left out.
void downloads(Context& ctx) {
    User user = ctx.user();
    json body = ctx.body();
    std::string owner = owner_from_body(ctx.service, user, body);
    if (!body.contains("ids") || !body["ids"].is_array())
        throw ApiError(400, "bad_request", "Say which files to download.");
    if (static_cast<std::int64_t>(body["ids"].size()) > download_batch)
        throw ApiError(400, "too_many", "Ask for at most " + std::to_string(download_batch) +
                                            " downloads at a time.");
    // The owner is $1, so two ids give the list "$2, $3". Only these placeholders are joined into
    // the SQL; the ids themselves travel as parameters.
    db::Params params{owner};
    std::string list;
    for (const auto& id : body["ids"]) {
        if (!id.is_string())
            continue;
        params.push_back(id.get<std::string>());
        list += (list.empty() ? "$" : ", $") + std::to_string(params.size());
    }
    json files = json::array();
    // An empty "IN ()" is an error in PostgreSQL, so without usable ids the query is skipped and
    // the answer is an empty list.
    if (!list.empty())
        for (const auto& row : ctx.service.database().query(
                 "SELECT id, version, object_id FROM sync_files WHERE owner = $1 AND deleted IS "
                 "NULL AND id IN (" + list + ")",
                 params))
            files.push_back({{"id", row.text("id")},
                             {"version", row.integer("version")},
                             {"url", sync_download_address(ctx, row.text("object_id"))}});
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.json_answer(200, {{"files", files}});
}

// Asks for no sign-in: the signature in the address is the permission, so whoever holds the
// address can fetch the file until it expires.
void stored_bytes(Context& ctx) {
    auto& s = ctx.service;
    std::string object = ctx.param("object");
    auto expires = whole_number(ctx.query_value("expires").value_or(""));
    // Checked before the expiry time is believed, as that time comes from the address itself. A
    // missing or malformed time gets the same answer as a wrong signature.
    if (!expires || !crypto::equal(ctx.query_value("signature").value_or(""),
                                   download_signature(s, object, *expires)))
        throw ApiError(403, "bad_signature", "That download address isn't valid.");
    if (*expires < s.now())
        throw ApiError(403, "address_expired", "That download address has expired.");
    auto stored = ObjectsStore(s.database(), s.objects()).find_object(object);
    auto path = s.objects().path_of(object);
    if (!stored || !path)
        throw ApiError(404, "not_found", "That file is no longer in the cloud.");
    // The browser may keep the bytes for an hour because a new version gets an object and address
    // of its own. "private" keeps them out of shared caches.
    ctx.response.set(http::field::cache_control, "private, max-age=3600");
    ctx.send_file(*path, "application/octet-stream");
}

// The plain ticket is only in the answer; the table holds its hash, which redeem computes again
// from the address.
void live_ticket(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    std::string ticket = crypto::random_token(24);
    // Clears tickets nobody used in time; redeem deletes the used ones itself.
    s.database().query("DELETE FROM sync_tickets WHERE expires_at <= $1", {s.now()});
    s.database().query(
        "INSERT INTO sync_tickets (ticket_hash, user_id, expires_at) VALUES ($1, $2, $3)",
        {crypto::sha256_hex(ticket), user.id, s.now() + ticket_lifetime});
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.json_answer(200, {{"url", socket_origin(s.origin(ctx)) + std::string(live_prefix) + ticket}});
}

void get_space(Context& ctx) {
    User user = ctx.user();
    auto rows = ctx.service.database().query("SELECT space FROM sync_choices WHERE user_id = $1",
                                             {user.id});
    ctx.response.set(http::field::cache_control, "no-store");
    // Null means the user never chose, while "" means they chose their own space.
    ctx.json_answer(200, {{"space", rows.empty() ? json(nullptr) : json(rows.front().text("space"))}});
}

void put_space(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    json body = ctx.body();
    owner_from_body(ctx.service, user, body); // only a space of the user's may be chosen
    // A missing or null space passes the check above and is stored as "", the user's own.
    std::string space = text_field(body, "space");
    ctx.service.database().query("INSERT INTO sync_choices (user_id, space) VALUES ($1, $2) ON "
                                 "CONFLICT (user_id) DO UPDATE SET space = $2",
                                 {user.id, space});
    ctx.json_answer(200, {{"space", space}});
}

} // namespace

// The expiry is both in the query and under the signature, so the two must be the same value;
// taking the time twice could make them differ.
std::string sync_download_address(Context& ctx, const std::string& object_id) {
    auto& s = ctx.service;
    std::int64_t expires = s.now() + download_lifetime;
    return s.origin(ctx) + "/v1/storage/sync/" + object_id + "?expires=" +
           std::to_string(expires) + "&signature=" + download_signature(s, object_id, expires);
}

namespace sync_live {

bool is_live_path(std::string_view target) {
    return target.starts_with(live_prefix);
}

// Call it only for a target that is_live_path accepted: substr throws when the target is shorter
// than the prefix.
std::optional<std::string> redeem(Service& service, std::string_view target) {
    std::string ticket(target.substr(live_prefix.size()));
    // Drops a query if there is one; without a "?" find returns npos and the whole ticket stays.
    ticket = ticket.substr(0, ticket.find('?'));
    if (ticket.empty() || ticket.size() > 128)
        return std::nullopt;
    // Finding and deleting are one statement, so of two connections with the same ticket only one
    // gets the user. An expired ticket is deleted too, then refused below.
    auto rows = service.database().query(
        "DELETE FROM sync_tickets WHERE ticket_hash = $1 RETURNING user_id, expires_at",
        {crypto::sha256_hex(ticket)});
    if (rows.empty() || rows.front().integer("expires_at") <= service.now())
        return std::nullopt;
    return rows.front().text("user_id");
}

} // namespace sync_live

// The address live_ticket hands out, with the ticket at its end, isn't among these routes;
// is_live_path and redeem handle it.
void add_sync_routes(Router& router) {
    router.add("GET", "/v1/sync/changes", changes);
    router.add("POST", "/v1/sync/files", start_file);
    router.add("POST", "/v1/sync/commit", commit);
    router.add("POST", "/v1/sync/move", move);
    router.add("POST", "/v1/sync/delete", remove_files);
    router.add("POST", "/v1/sync/restore", restore);
    router.add("GET", "/v1/sync/files/{id}/download", download);
    router.add("POST", "/v1/sync/downloads", downloads);
    router.add("GET", "/v1/storage/sync/{object}", stored_bytes);
    router.add("POST", "/v1/sync/live", live_ticket);
    router.add("GET", "/v1/sync/space", get_space);
    router.add("PUT", "/v1/sync/space", put_space);
}

} // namespace cloud
