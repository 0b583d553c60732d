/*
 * Stores broadcasts, their pieces and what belongs to them in SQL, and judges when a live
 * broadcast is over. Callers read a Broadcast as a copy, change it and hand it to save, which
 * rewrites its changing columns at once, so a copy held too long puts old values back over newer
 * ones. The free functions work on such a copy: two of them set the end and save it, the third
 * only answers. Pieces, segments, conversions, leases and mail marks are written by statements of
 * their own, which save leaves alone.
 */
#include "broadcasts/broadcasts_store.hpp"

#include <nlohmann/json.hpp>

namespace cloud {

namespace {

// The order here is the order of the 23 values in create, so a new column goes at the same place
// in both. Rows are read back by name, where order doesn't matter. The mails_sent column is left
// out: a Broadcast doesn't carry it, and only claim_mail and reset_mails touch it.
constexpr const char* columns =
    "id, user_id, org_id, kind, state, title, input, delay_minutes, start_at, duration_seconds, "
    "time_zone, started_at, ended_at, last_seq, asked_seq, last_piece_at, destinations, watch, "
    "watch_token, host_token_hash, page_deleted, created_at, failure";

// An absent number becomes NULL, while 0 stays 0. The difference counts for last_seq, where 0
// means that piece 0 is the last and NULL that the end isn't known yet.
db::Value maybe(const std::optional<std::int64_t>& v) {
    return v ? db::Value(*v) : db::Value(nullptr);
}
// An empty text is stored as NULL, so queries on these columns must test for NULL as well as for
// ''.
db::Value maybe(const std::string& v) { return v.empty() ? db::Value(nullptr) : db::Value(v); }

// Every name read here must be in `columns`. A new field needs its place there, in create and
// here, and in save too if it changes later.
Broadcast to_broadcast(const db::Row& r) {
    Broadcast b;
    b.id = r.text("id");
    b.user_id = r.text("user_id");
    b.org_id = r.text("org_id");
    b.kind = r.text("kind");
    b.state = r.text("state");
    b.title = r.text("title");
    b.input = r.text("input");
    b.delay_minutes = r.integer("delay_minutes");
    b.start_at = db::optional_integer(r, "start_at");
    b.duration_seconds = db::optional_integer(r, "duration_seconds");
    b.time_zone = r.text("time_zone");
    b.started_at = db::optional_integer(r, "started_at");
    b.ended_at = db::optional_integer(r, "ended_at");
    b.last_seq = db::optional_integer(r, "last_seq");
    b.asked_seq = db::optional_integer(r, "asked_seq");
    b.last_piece_at = db::optional_integer(r, "last_piece_at");
    b.destinations = r.text("destinations");
    b.watch = r.text("watch");
    b.watch_token = r.text("watch_token");
    b.host_token_hash = r.text("host_token_hash");
    b.failure = r.text("failure");
    b.page_deleted = r.integer("page_deleted") != 0;
    b.created_at = r.integer("created_at");
    return b;
}

} // namespace

// `now` and `idle_seconds` are in seconds, like last_piece_at. With a last piece at 1000 and 60
// idle seconds, the broadcast still runs at 1059 and ends at 1060. One that is live but has had no
// piece yet is left alone, as there is no time to count from.
bool end_if_idle(BroadcastsStore& store, Broadcast& b, std::int64_t now, std::int64_t idle_seconds) {
    // A scheduled video was uploaded ahead: its pieces stopped coming long before it plays.
    if (b.kind == "video" || b.state != "live" || !b.last_piece_at ||
        now - *b.last_piece_at < idle_seconds)
        return false;
    // The end is set back to the last piece, so the silent wait isn't counted by streamed_seconds.
    // ended_at is in milliseconds: a last piece at 1000 gives 1000000.
    b.state = "ended";
    b.ended_at = *b.last_piece_at * 1000;
    store.save(b);
    return true;
}

// A video with a watch token had a page to play on, so it doesn't count as unplayed even if all
// its relays failed.
bool never_played(const Broadcast& b) {
    if (b.kind != "video" || b.state != "live" || !b.watch_token.empty())
        return false;
    // The text must be valid JSON, since parse throws otherwise; a broadcast without destinations
    // holds "[]", not an empty string.
    const auto destinations = nlohmann::json::parse(b.destinations);
    if (destinations.empty())
        return false;
    // A relay fails only when it never reached its server (one that did keeps trying).
    for (const auto& d : destinations)
        if (d.value("state", "") != "failed")
            return false;
    return true;
}

// The checks on the record come first and the query for its pieces last, so most calls for an
// unfinished broadcast never reach the pieces table. `now_ms` is in milliseconds, unlike the `now`
// of end_if_idle.
bool end_if_complete(BroadcastsStore& store, Broadcast& b, std::int64_t now_ms) {
    // A scheduled video is uploaded ahead: it is over only after it went out at its time.
    // A video that never played is the schedule's to fail (and to tell its owner about).
    if (!b.active() || !b.last_seq || (b.kind == "video" && b.state == "waiting") || never_played(b))
        return false;
    for (const auto& d : nlohmann::json::parse(b.destinations)) {
        // A relay that has no state yet counts as waiting and holds the end back. With no
        // destinations the loop passes at once, and only the pieces decide.
        const std::string state = d.value("state", "waiting");
        if (state != "ended" && state != "failed")
            return false;
    }
    const auto pieces = store.pieces(b.id);
    // Pieces are numbered from 0, so a last_seq of 4 needs 5 rows: with 4 rows 4 > 4 fails, with 5
    // it holds. A negative last_seq means that no piece is awaited. Counting rows works because
    // add_piece keeps one row for a number, even when it is sent again.
    const bool whole = *b.last_seq < 0 || static_cast<std::int64_t>(pieces.size()) > *b.last_seq;
    if (!whole)
        return false;
    b.state = "ended";
    b.ended_at = now_ms;
    store.save(b);
    return true;
}

// The values must follow `columns` one by one. mails_sent isn't given, so it starts with the
// table's default.
void BroadcastsStore::create(const Broadcast& b) {
    db_.query(std::string("INSERT INTO broadcasts (") + columns +
                  ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
                  "$16, $17, $18, $19, $20, $21, $22, $23)",
              {b.id, b.user_id, b.org_id, b.kind, b.state, b.title, b.input, b.delay_minutes,
               maybe(b.start_at), maybe(b.duration_seconds), b.time_zone, maybe(b.started_at),
               maybe(b.ended_at), maybe(b.last_seq), maybe(b.asked_seq), maybe(b.last_piece_at),
               b.destinations, maybe(b.watch), maybe(b.watch_token), maybe(b.host_token_hash),
               std::int64_t{b.page_deleted}, b.created_at, b.failure});
}

std::optional<Broadcast> BroadcastsStore::find(const std::string& id) {
    auto rows =
        db_.query(std::string("SELECT ") + columns + " FROM broadcasts WHERE id = $1", {id});
    if (rows.empty())
        return std::nullopt;
    return to_broadcast(rows.front());
}

// Newest first; the id settles the order of broadcasts created in the same second, so the list
// doesn't shuffle between calls.
std::vector<Broadcast> BroadcastsStore::of_user(const std::string& user_id) {
    std::vector<Broadcast> out;
    for (const auto& row :
         db_.query(std::string("SELECT ") + columns +
                       " FROM broadcasts WHERE user_id = $1 ORDER BY created_at DESC, id",
                   {user_id}))
        out.push_back(to_broadcast(row));
    return out;
}

std::vector<Broadcast> BroadcastsStore::active_with_page(const std::string& org_id) {
    std::vector<Broadcast> out;
    // start_at and started_at are in milliseconds but created_at is in seconds, hence the factor
    // 1000: without it a broadcast with neither time would sort before all the others. A planned
    // start wins over the real one.
    for (const auto& row :
         db_.query(std::string("SELECT ") + columns +
                       " FROM broadcasts WHERE org_id = $1 AND state IN ('waiting', 'live') AND "
                       "watch_token IS NOT NULL AND watch_token <> '' AND page_deleted = 0 ORDER BY "
                       "COALESCE(start_at, started_at, created_at * 1000), id",
                   {org_id}))
        out.push_back(to_broadcast(row));
    return out;
}

// A field changed in memory but not named here is lost without a word: owner, kind, input, delay,
// duration, time zone and creation time stay as create wrote them. An id that isn't in the table
// changes nothing and raises no error.
void BroadcastsStore::save(const Broadcast& b) {
    db_.query("UPDATE broadcasts SET state = $2, started_at = $3, ended_at = $4, last_seq = $5, "
              "asked_seq = $6, last_piece_at = $7, destinations = $8, watch = $9, "
              "watch_token = $10, host_token_hash = $11, page_deleted = $12, title = $13, "
              "start_at = $14, failure = $15 WHERE id = $1",
              {b.id, b.state, maybe(b.started_at), maybe(b.ended_at), maybe(b.last_seq),
               maybe(b.asked_seq), maybe(b.last_piece_at), b.destinations, maybe(b.watch),
               maybe(b.watch_token), maybe(b.host_token_hash), std::int64_t{b.page_deleted},
               b.title, maybe(b.start_at), b.failure});
}

void BroadcastsStore::add_piece(const std::string& id, std::int64_t seq, std::int64_t bytes,
                                std::int64_t now) {
    // Delete and insert go in one transaction, so the earlier row doesn't vanish without the new
    // one taking its place. The new row carries the new size and time, so a repeat moves the
    // arrival time forward.
    db_.transaction([&](db::Connection& c) {
        c.query("DELETE FROM broadcast_pieces WHERE broadcast_id = $1 AND seq = $2", {id, seq});
        c.query("INSERT INTO broadcast_pieces (broadcast_id, seq, bytes, created_at) VALUES ($1, "
                "$2, $3, $4)",
                {id, seq, bytes, now});
    });
}

// Ended broadcasts and those whose page was deleted are found too; the caller has to check
// page_deleted and the state itself, as the chat's admit does.
std::optional<Broadcast> BroadcastsStore::find_by_watch_token(const std::string& token) {
    auto rows = db_.query(std::string("SELECT ") + columns +
                              " FROM broadcasts WHERE watch_token = $1",
                          {token});
    if (rows.empty())
        return std::nullopt;
    return to_broadcast(rows.front());
}

std::vector<BroadcastsStore::PieceRow> BroadcastsStore::piece_rows(const std::string& id) {
    std::vector<PieceRow> out;
    for (const auto& row : db_.query("SELECT seq, bytes, created_at FROM broadcast_pieces WHERE "
                                     "broadcast_id = $1 ORDER BY seq",
                                     {id}))
        out.push_back({row.integer("seq"), row.integer("bytes"), row.integer("created_at")});
    return out;
}

std::vector<std::int64_t> BroadcastsStore::pieces(const std::string& id) {
    std::vector<std::int64_t> out;
    for (const auto& row : db_.query(
             "SELECT seq FROM broadcast_pieces WHERE broadcast_id = $1 ORDER BY seq", {id}))
        out.push_back(row.integer("seq"));
    return out;
}

// Only broadcasts that started at or after `since_ms` count; one that started before is left out
// whole, even if it ran on past that moment. One without an end counts up to `now_ms`.
std::int64_t BroadcastsStore::streamed_seconds(const std::string& user_id, std::int64_t since_ms,
                                               std::int64_t now_ms) {
    auto rows = db_.query(
        "SELECT COALESCE(SUM(COALESCE(ended_at, $3) - started_at), 0) AS streamed FROM broadcasts "
        "WHERE user_id = $1 AND started_at IS NOT NULL AND started_at >= $2",
        {user_id, since_ms, now_ms});
    // The sum is in milliseconds and is rounded up once, after adding: 1500 gives (1500 + 999) /
    // 1000 = 2 seconds, 1000 gives 1 and 0 stays 0. A sum without GROUP BY gives one row even when
    // nothing matches, so front() has something to read.
    return (rows.front().integer("streamed") + 999) / 1000;
}

std::optional<std::int64_t> BroadcastsStore::piece_arrived(const std::string& id,
                                                          std::int64_t seq) {
    auto rows = db_.query(
        "SELECT created_at FROM broadcast_pieces WHERE broadcast_id = $1 AND seq = $2", {id, seq});
    if (rows.empty())
        return std::nullopt;
    return rows.front().integer("created_at");
}

// Strictly after `seq`, and gaps are skipped: with pieces 3, 4 and 7, asking after 4 gives 7. MIN
// over no rows still gives one row, holding NULL, which becomes an empty answer.
std::optional<std::int64_t> BroadcastsStore::piece_after(const std::string& id, std::int64_t seq) {
    auto rows = db_.query("SELECT MIN(seq) AS next FROM broadcast_pieces WHERE broadcast_id = $1 "
                          "AND seq > $2",
                          {id, seq});
    return db::optional_integer(rows.front(), "next");
}

// Unlike add_piece, a repeat keeps the first row and so the first time. This needs a unique key on
// broadcast_id and seq.
void BroadcastsStore::add_segment(const std::string& id, std::int64_t seq, std::int64_t now) {
    db_.query("INSERT INTO broadcast_segments (broadcast_id, seq, created_at) VALUES ($1, $2, $3) "
              "ON CONFLICT (broadcast_id, seq) DO NOTHING",
              {id, seq, now});
}

std::vector<BroadcastsStore::PieceRow> BroadcastsStore::segment_rows(const std::string& id) {
    std::vector<PieceRow> out;
    // Segments are recorded without a size, so `bytes` is 0 in each row and must not be summed.
    for (const auto& row : db_.query("SELECT seq, created_at FROM broadcast_segments WHERE "
                                     "broadcast_id = $1 ORDER BY seq",
                                     {id}))
        out.push_back({row.integer("seq"), 0, row.integer("created_at")});
    return out;
}

std::optional<std::int64_t> BroadcastsStore::segment_arrived(const std::string& id,
                                                            std::int64_t seq) {
    auto rows = db_.query(
        "SELECT created_at FROM broadcast_segments WHERE broadcast_id = $1 AND seq = $2", {id, seq});
    if (rows.empty())
        return std::nullopt;
    return rows.front().integer("created_at");
}

// Works as piece_after does: the next number may lie beyond a gap, and no later segment gives an
// empty answer.
std::optional<std::int64_t> BroadcastsStore::segment_after(const std::string& id,
                                                          std::int64_t seq) {
    auto rows = db_.query("SELECT MIN(seq) AS next FROM broadcast_segments WHERE broadcast_id = "
                          "$1 AND seq > $2",
                          {id, seq});
    return db::optional_integer(rows.front(), "next");
}

BroadcastsStore::Conversion BroadcastsStore::conversion(const std::string& id) {
    auto rows = db_.query("SELECT done, error FROM broadcast_conversions WHERE broadcast_id = $1",
                          {id});
    // No row means that the conversion hasn't finished and has met no error, the same reading as
    // in to_convert.
    if (rows.empty())
        return {};
    return {rows.front().integer("done") != 0, rows.front().text("error")};
}

// Both fields are replaced, so an empty error clears an earlier one. Setting `done` takes an ended
// broadcast off the to_convert list.
void BroadcastsStore::set_conversion(const std::string& id, const Conversion& c) {
    db_.query("INSERT INTO broadcast_conversions (broadcast_id, done, error) VALUES ($1, $2, $3) "
              "ON CONFLICT (broadcast_id) DO UPDATE SET done = $2, error = $3",
              {id, std::int64_t{c.done}, maybe(c.error)});
}

std::vector<std::string> BroadcastsStore::to_convert() {
    std::vector<std::string> out;
    // NOT EXISTS covers both a missing conversion row and one with done = 0. Active broadcasts are
    // listed whatever their row says, as more chunks may come; failed and cancelled ones aren't
    // listed at all.
    for (const auto& row : db_.query(
             "SELECT id FROM broadcasts b WHERE input <> 'ts' AND (state IN ('waiting', 'live') "
             "OR (state = 'ended' AND NOT EXISTS (SELECT 1 FROM broadcast_conversions c WHERE "
             "c.broadcast_id = b.id AND c.done <> 0))) ORDER BY created_at",
             {}))
        out.push_back(row.text("id"));
    return out;
}

std::vector<std::string> BroadcastsStore::active_with_destinations() {
    std::vector<std::string> out;
    // The destinations are compared as text, so an empty list must be written exactly as "[]",
    // without spaces.
    for (const auto& row : db_.query("SELECT id FROM broadcasts WHERE state IN ('waiting', "
                                     "'live') AND destinations <> '[]' ORDER BY created_at",
                                     {}))
        out.push_back(row.text("id"));
    return out;
}

std::vector<std::string> BroadcastsStore::active_videos() {
    std::vector<std::string> out;
    for (const auto& row : db_.query("SELECT id FROM broadcasts WHERE kind = 'video' AND state IN "
                                     "('waiting', 'live') ORDER BY created_at",
                                     {}))
        out.push_back(row.text("id"));
    return out;
}

// mails_sent is a list with a comma after each kind. Claiming "soon" looks for "soon," and, if it
// isn't there, appends it. A row comes back only to the call that made the change, so an unknown
// id answers false too. No kind may be the ending of another: "resoon," would also match "soon,".
bool BroadcastsStore::claim_mail(const std::string& id, const std::string& kind) {
    // One statement, so two processes can't both take the same mail.
    return !db_.query("UPDATE broadcasts SET mails_sent = mails_sent || $2 WHERE id = $1 AND "
                      "mails_sent NOT LIKE $3 RETURNING id",
                      {id, kind + ",", "%" + kind + ",%"})
                .empty();
}

void BroadcastsStore::reset_mails(const std::string& id) {
    db_.query("UPDATE broadcasts SET mails_sent = '' WHERE id = $1", {id});
}

std::int64_t BroadcastsStore::replay_bytes(const std::string& id) {
    auto rows = db_.query(
        "SELECT COALESCE(SUM(bytes), 0) AS total FROM broadcast_pieces WHERE broadcast_id = $1",
        {id});
    return rows.front().integer("total");
}

bool BroadcastsStore::emails_on(const std::string& user_id) {
    auto rows = db_.query("SELECT emails_on FROM broadcast_mail_choices WHERE user_id = $1",
                          {user_id});
    return rows.empty() || rows.front().integer("emails_on") != 0;
}

void BroadcastsStore::set_emails(const std::string& user_id, bool on) {
    db_.query("INSERT INTO broadcast_mail_choices (user_id, emails_on) VALUES ($1, $2) ON "
              "CONFLICT (user_id) DO UPDATE SET emails_on = $2",
              {user_id, std::int64_t{on}});
}

// `now`, `until` and the stored expiry must share one unit, as they are compared directly.
bool BroadcastsStore::lease(const std::string& id, const std::string& holder, std::int64_t now,
                            std::int64_t until) {
    // Makes sure that a row exists for the update below. If there is one already, whoever holds
    // it, it stays as it is.
    db_.query("INSERT INTO broadcast_leases (broadcast_id, holder, expires_at) VALUES ($1, $2, "
              "$3) ON CONFLICT (broadcast_id) DO NOTHING",
              {id, holder, until});
    // This decides who has the lease: the update matches a row that is the holder's own, also when
    // just inserted, or one that has run out. If A holds it until 100, B is turned away at 100 and
    // gets it at 101. Being one statement, it lets only one of two rivals take an expired lease.
    return !db_.query("UPDATE broadcast_leases SET holder = $2, expires_at = $3 WHERE "
                      "broadcast_id = $1 AND (holder = $2 OR expires_at < $4) RETURNING holder",
                      {id, holder, until, now})
                .empty();
}

} // namespace cloud
