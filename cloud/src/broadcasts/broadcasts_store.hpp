#pragma once
// Broadcasts relayed through the service and the pieces uploaded for them. A piece's bytes live in
// the objects folder's "broadcasts/{id}/{seq}.ts"; its row says it arrived whole.

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct Broadcast {
    std::string id; // 32 random hex digits
    std::string user_id;
    std::string org_id;
    std::string kind;  // "live" or "video"
    std::string state; // "waiting", "live", "ended", "failed" or "cancelled"
    std::string title;
    std::string input; // "ts", "web-h264" or "web"
    std::int64_t delay_minutes = 0;
    std::optional<std::int64_t> start_at; // epoch ms
    std::optional<std::int64_t> duration_seconds;
    std::string time_zone;
    std::optional<std::int64_t> started_at; // epoch ms
    std::optional<std::int64_t> ended_at;   // epoch ms
    std::optional<std::int64_t> last_seq;
    std::optional<std::int64_t> asked_seq;
    std::optional<std::int64_t> last_piece_at; // epoch seconds
    std::string destinations;                  // JSON list; keys sealed
    std::string watch;                         // JSON of the watch options; "" when off
    std::string watch_token;
    std::string host_token_hash;
    bool page_deleted = false;
    std::int64_t created_at = 0;
    std::string failure; // why a scheduled video didn't go out

    bool active() const { return state == "waiting" || state == "live"; }
};

class BroadcastsStore;

// A scheduled video that went out to destinations only, none of which it ever reached: it never
// played, so it failed (and may be sent again) rather than ended.
bool never_played(const Broadcast& b);

// A live broadcast without a new piece for `idle_seconds` has ended, when its last piece came.
// Answers whether it ended now.
bool end_if_idle(BroadcastsStore& store, Broadcast& b, std::int64_t now, std::int64_t idle_seconds);

// The input has ended (the end call came) with every piece up to its last, and every relay has
// finished (ended or failed): the broadcast is over. Answers whether it ended now.
bool end_if_complete(BroadcastsStore& store, Broadcast& b, std::int64_t now_ms);

class BroadcastsStore {
  public:
    explicit BroadcastsStore(db::Database& database) : db_(database) {}
    void create(const Broadcast& b);
    std::optional<Broadcast> find(const std::string& id);
    std::vector<Broadcast> of_user(const std::string& user_id);
    // The organization's broadcasts going on or still to come that have a watch page, soonest first.
    std::vector<Broadcast> active_with_page(const std::string& org_id);
    // Writes the record's changing fields (state, times, sequence numbers, watch, destinations).
    void save(const Broadcast& b);
    // Records a piece that arrived whole (a piece sent again replaces the earlier record).
    void add_piece(const std::string& id, std::int64_t seq, std::int64_t bytes, std::int64_t now);
    // The sequence numbers of the pieces kept, ascending.
    std::vector<std::int64_t> pieces(const std::string& id);
    // When piece `seq` arrived (epoch seconds), if it has.
    std::optional<std::int64_t> piece_arrived(const std::string& id, std::int64_t seq);
    // The first piece after `seq` that has arrived.
    std::optional<std::int64_t> piece_after(const std::string& id, std::int64_t seq);
    // The broadcast whose watch page has `token`.
    std::optional<Broadcast> find_by_watch_token(const std::string& token);
    struct PieceRow {
        std::int64_t seq = 0;
        std::int64_t bytes = 0;
        std::int64_t arrived = 0; // epoch seconds
    };
    // The pieces kept, ascending.
    std::vector<PieceRow> piece_rows(const std::string& id);
    // A browser broadcast's TS segment `seq` is whole in place (a repeat changes nothing).
    void add_segment(const std::string& id, std::int64_t seq, std::int64_t now);
    // The segments kept, ascending; `arrived` is when each was made whole.
    std::vector<PieceRow> segment_rows(const std::string& id);
    // When segment `seq` was made whole, if it has; the first segment after `seq`.
    std::optional<std::int64_t> segment_arrived(const std::string& id, std::int64_t seq);
    std::optional<std::int64_t> segment_after(const std::string& id, std::int64_t seq);
    struct Conversion {
        bool done = false; // every chunk went through, or the conversion gave up
        std::string error; // why it couldn't go on, "" when it could
    };
    Conversion conversion(const std::string& id);
    void set_conversion(const std::string& id, const Conversion& c);
    // Ids of the browser broadcasts whose chunks are still to become segments: the active ones,
    // and the ended ones whose conversion hasn't finished.
    std::vector<std::string> to_convert();
    // Ids of the waiting and live broadcasts that have destinations.
    std::vector<std::string> active_with_destinations();
    // Takes or renews the lease on a broadcast's relays for `holder` until `until`; false when
    // another holder's lease still runs.
    bool lease(const std::string& id, const std::string& holder, std::int64_t now,
               std::int64_t until);
    // Ids of the scheduled videos that are waiting or playing, oldest first.
    std::vector<std::string> active_videos();
    // Marks the mail `kind` of a broadcast as sent; false when it was already (by any process).
    bool claim_mail(const std::string& id, const std::string& kind);
    // Every mail of a broadcast may go again (its time changed).
    void reset_mails(const std::string& id);
    // Bytes of the pieces kept, which the replay plays.
    std::int64_t replay_bytes(const std::string& id);
    // Whether the user wants mails about scheduled videos (yes until they say otherwise).
    bool emails_on(const std::string& user_id);
    void set_emails(const std::string& user_id, bool on);
    // Seconds streamed since `since_ms` by the user's broadcasts (until now for live ones).
    std::int64_t streamed_seconds(const std::string& user_id, std::int64_t since_ms,
                                  std::int64_t now_ms);

  private:
    db::Database& db_;
};

} // namespace cloud
