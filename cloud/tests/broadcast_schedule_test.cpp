// Scheduled videos on the service's clock: upcoming list, changes while waiting, going out at the
// start time or failing, sending a failed video again, the owner's mails (each once, in the
// video's zone), the replay sizes of past pages and the chat's slow mode in the watch settings.
#include "broadcasts/schedule.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace cloud {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

// In milliseconds, like the start times the API takes.
constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

// Drives the schedule by hand: tests set the service's clock and run the schedule themselves, then
// read states through the API and mails from a folder.
class ScheduleTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        start([this](Config& c) {
            // Mails are written here as JSON files, which mail_kinds reads back.
            c.mail_outbox = folder + "/outbox";
            c.broadcasts.private_relay_hosts = true;
        });
        token = sign_up("ann@example.com");
        // Marks the address verified straight in the store, so no mailed code has to be read
        // first.
        service->store().set_email_verified(service->store().user_by_email("ann@example.com")->id);
    }
    // The service's clock counts whole seconds. Times built from this value are therefore whole
    // seconds too, unless a test adds a fraction, and tick_at can divide by 1000 without losing
    // anything.
    std::int64_t now_ms() const { return service->now() * 1000; }

    // Asks for a four-second video in the Berlin zone. The keys of `extra` are laid over the body
    // one by one at the top level, so a key given there replaces the default whole.
    Answer schedule(std::int64_t start, json extra = json::object()) {
        json body = {{"kind", "video"}, {"startAt", start}, {"title", "Sermon"},
                     {"durationSeconds", 4}, {"timeZone", "Europe/Berlin"}};
        body.update(extra);
        return call("POST", "/v1/broadcasts", body, as(token));
    }
    // Sends pieces numbered from 0 and then closes the upload with the number of the last, so two
    // pieces end with lastSeq 1. With no pieces that number would be -1; tests pass at least one.
    void upload(const std::string& id, int pieces) {
        for (int seq = 0; seq < pieces; ++seq) {
            Answer address = call("POST", "/v1/broadcasts/" + id + "/pieces",
                                  {{"seq", seq}, {"bytes", 3}}, as(token));
            ASSERT_EQ(address.status, 200u) << address.body;
            ASSERT_EQ(put_stream(address.body["url"], "abc").status, 200u);
        }
        ASSERT_EQ(call("POST", "/v1/broadcasts/" + id + "/end", {{"lastSeq", pieces - 1}}, as(token)).status, 200u);
    }
    json record(const std::string& id) {
        return call("GET", "/v1/broadcasts/" + id, nullptr, as(token)).body["broadcast"];
    }
    json scheduled() { return call("GET", "/v1/broadcasts/scheduled", nullptr, as(token)).body; }
    // Gives the kinds of the broadcast mails sent so far, leaving out other mail such as that of a
    // sign-up. Repeats are kept, so a mail sent twice shows up twice. With no outbox folder the
    // list is empty.
    std::vector<std::string> mail_kinds() {
        std::vector<std::string> out;
        if (fs::exists(folder + "/outbox"))
            for (const auto& entry : fs::directory_iterator(folder + "/outbox")) {
                json m = json::parse(std::ifstream(entry.path()));
                if (std::string(m.value("kind", "")).starts_with("broadcast-"))
                    out.push_back(m["kind"]);
            }
        // A folder is listed in no set order, so the kinds are sorted; expected lists must be in
        // alphabetical order, not in the order of sending.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Moves the clock to `at` (epoch ms) and lets the schedule look, twice, as ticks do.
    void tick_at(std::int64_t at) {
        service->fix_clock(at / 1000);
        // The second run finds the clock unchanged and the first run's work done. A step that
        // didn't record itself would send its mail again here and show up in mail_kinds.
        run_schedule(*service);
        run_schedule(*service);
    }

    std::string token;
};

TEST_F(ScheduleTest, AVideoWaitsUploadedGoesOutAtItsTimeAndMailsEachStepOnce) {
    // Two days ahead leaves room for both reminders, the one a day before and the one an hour
    // before.
    const std::int64_t start = now_ms() + 2 * day;
    Answer made = schedule(start, {{"watch", {{"chatMode", "anyone"}, {"access", "anyone"}}}});
    ASSERT_EQ(made.status, 200u) << made.body;
    const std::string id = made.body["broadcast"]["id"];
    upload(id, 2);
    EXPECT_EQ(record(id)["state"], "waiting"); // pieces alone don't start it

    json list = scheduled();
    ASSERT_EQ(list["broadcasts"].size(), 1u);
    EXPECT_EQ(list["emails"], true);
    EXPECT_EQ(list["broadcasts"][0]["uploaded"], true);
    EXPECT_EQ(list["broadcasts"][0]["watch"]["chatMode"], "anyone");

    // One minute inside each reminder's span: 23 hours 59 minutes before the start, then 59
    // minutes before. Neither may start the video.
    tick_at(start - day + minute);
    tick_at(start - hour + minute);
    EXPECT_EQ(record(id)["state"], "waiting");
    tick_at(start + 1000);
    EXPECT_EQ(record(id)["state"], "live");
    // Only on its page: it ends once its 4 seconds have played.
    tick_at(start + 6000);
    // Six seconds after the start is past the four seconds of video, whether they count from the
    // planned start or from the tick one second later.
    EXPECT_EQ(record(id)["state"], "ended");
    // The whole list is compared, so this also shows that the end of a video sends no mail and
    // that the doubled runs sent nothing twice.
    EXPECT_EQ(mail_kinds(), (std::vector<std::string>{"broadcast-day", "broadcast-hour", "broadcast-start"}));

    // The day mail names the time in the video's own zone (Berlin is UTC+1 in January 2027).
    for (const auto& entry : fs::directory_iterator(folder + "/outbox")) {
        // Mails are told apart by their kind, as the file order says nothing about which came
        // first.
        json m = json::parse(std::ifstream(entry.path()));
        if (m["kind"] == "broadcast-day") {
            EXPECT_NE(std::string(m["text"]).find(time_in_zone(start, "Europe/Berlin")), std::string::npos) << m;
        }
    }
}

TEST(ScheduleTimes, ZonesAndStartRules) {
    // 2027-01-15 12:00 UTC
    const std::int64_t t = 1'800'014'400'000;
    EXPECT_EQ(time_in_zone(t, "Europe/Berlin"), "Friday, 15 January 2027, 13:00 (Europe/Berlin)");
    EXPECT_EQ(time_in_zone(t, "America/New_York"), "Friday, 15 January 2027, 07:00 (America/New_York)");
    // Summer time, and a zone half an hour off the hour.
    EXPECT_EQ(time_in_zone(t + 180LL * 86'400'000, "Europe/Berlin"), "Wednesday, 14 July 2027, 14:00 (Europe/Berlin)");
    EXPECT_EQ(time_in_zone(t, "Asia/Kolkata"), "Friday, 15 January 2027, 17:30 (Asia/Kolkata)");
    // A name that is empty, unknown or shaped like a path falls back to UTC, and the text then
    // says UTC and doesn't repeat the name it was given.
    for (const char* bad : {"", "../../etc/passwd", "Mars/Olympus", "/etc/localtime"})
        EXPECT_EQ(time_in_zone(t, bad), "Friday, 15 January 2027, 12:00 (UTC)") << bad;
    // Both limits are allowed themselves. Exactly 5 minutes ahead passes, and so do 2,678,400,000
    // ms, which are 31 days of 86,400,000 ms; one millisecond more is refused. A time already past
    // gets the same message as one too near.
    const struct {
        std::int64_t ahead;
        const char* problem;
    } starts[] = {{-minute, "Choose a time at least 5 minutes from now."},
                  {4 * minute, "Choose a time at least 5 minutes from now."},
                  {5 * minute, ""},
                  {2'678'400'000, ""},
                  {2'678'400'001, "Choose a time in the next month."}};
    for (const auto& c : starts)
        EXPECT_EQ(start_time_problem(t + c.ahead, t), c.problem) << c.ahead;
}

TEST_F(ScheduleTest, ChangesWhileWaitingAndTheirRefusals) {
    // Three hours ahead is already inside the last day, so only the hour reminder can be sent in
    // this test.
    const std::int64_t start = now_ms() + 3 * hour;
    const std::string id = schedule(start).body["broadcast"]["id"];
    auto put = [&](json body) { return call("PUT", "/v1/broadcasts/" + id, body, as(token)); };

    // Each body changes a single field, so the message can only be about that field. 40 days is
    // well beyond the 31 that are allowed.
    const struct {
        json body;
        unsigned status;
        const char* message;
    } refused[] = {
        {{{"startAt", nullptr}}, 400, "Choose a day and time."},
        {{{"startAt", now_ms() + 4 * minute}}, 400, "Choose a time at least 5 minutes from now."},
        {{{"startAt", now_ms() + 40 * day}}, 400, "Choose a time in the next month."},
        {{{"title", std::string(201, 'x')}}, 400, "The title is too long."},
    };
    for (const auto& c : refused) {
        Answer a = put(c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.body["message"], c.message) << c.body;
    }
    // Spaces around the title are trimmed before it is kept. The start moves from three hours
    // ahead to four.
    Answer changed = put({{"title", "  Easter  "}, {"startAt", start + hour}});
    ASSERT_EQ(changed.status, 200u) << changed.body;
    EXPECT_EQ(record(id)["title"], "Easter");
    EXPECT_EQ(record(id)["startAt"], start + hour);

    // The hour mail went for the old time; a new time sends it again.
    tick_at(start - 30 * minute + hour);
    EXPECT_EQ(mail_kinds(), (std::vector<std::string>{"broadcast-hour"}));
    // Sets the clock back 80 minutes, from 30 minutes after `start` to 50 before it. The next
    // change then puts the start 170 minutes ahead, and the tick after it lands 10 minutes before
    // that start.
    service->fix_clock((start - 50 * minute) / 1000);
    ASSERT_EQ(put({{"startAt", start + 2 * hour}}).status, 200u);
    tick_at(start + 2 * hour - 10 * minute);
    EXPECT_EQ(mail_kinds(), (std::vector<std::string>{"broadcast-hour", "broadcast-hour"}));

    // Once it is out, it can't change; someone else's can't be touched at all.
    const std::string live = call("POST", "/v1/broadcasts", {{"kind", "live"}}, as(token)).body["broadcast"]["id"];
    // A live broadcast is under way from the moment it is made, so its owner gets a conflict.
    EXPECT_EQ(call("PUT", "/v1/broadcasts/" + live, {{"title", "x"}}, as(token)).status, 409u);
    const std::string bob = sign_up("bob@example.com");
    // The video is still waiting at this point, so the 404 comes from the owner check and not from
    // its state. Another user can't tell it from an id that doesn't exist.
    EXPECT_EQ(call("PUT", "/v1/broadcasts/" + id, {{"title", "x"}}, as(bob)).status, 404u);
}

TEST_F(ScheduleTest, AnUnfinishedUploadFailsAndAWholeFailedOneCanGoAgain) {
    const std::int64_t start = now_ms() + 10 * minute;
    const std::string partial = schedule(start).body["broadcast"]["id"];
    // One piece is sent but the end call is left out, so the service never learns that the upload
    // is whole.
    Answer address = call("POST", "/v1/broadcasts/" + partial + "/pieces", {{"seq", 0}, {"bytes", 3}}, as(token));
    ASSERT_EQ(put_stream(address.body["url"], "abc").status, 200u);
    const std::string whole = schedule(start).body["broadcast"]["id"];
    upload(whole, 1);

    // Both videos are due in the same tick, so this also shows that one failing doesn't hold up
    // the other.
    tick_at(start);
    json failed = record(partial);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["failure"], "The video hadn't finished uploading by its start time.");
    EXPECT_EQ(record(whole)["state"], "live");
    // Scheduled only 10 minutes ahead: no reminders, only what happened.
    EXPECT_EQ(mail_kinds(), (std::vector<std::string>{"broadcast-failed", "broadcast-start"}));

    const json again = {{"startAt", now_ms() + hour},
                        {"destinations", {{{"name", "Church"}, {"url", "rtmp://127.0.0.1/live"}, {"key", "k2"}}}}};
    // Not uploaded whole, or not failed: it can't be sent again.
    EXPECT_EQ(call("POST", "/v1/broadcasts/" + partial + "/retry", again, as(token)).status, 409u);
    EXPECT_EQ(call("POST", "/v1/broadcasts/" + whole + "/retry", again, as(token)).status, 409u);

    // Fail a whole upload by hand (as a start that couldn't happen), then send it again.
    const std::string later = schedule(now_ms() + hour).body["broadcast"]["id"];
    upload(later, 1);
    // The switch belongs to the account, not to one video: the path names no broadcast, and the
    // scheduled list reports it.
    ASSERT_EQ(call("PUT", "/v1/broadcasts/emails", {{"on", false}}, as(token)).status, 200u);
    EXPECT_EQ(scheduled()["emails"], false);
    // Written straight to the database, because a whole upload like this one would otherwise
    // simply go out at its time.
    service->database().query("UPDATE broadcasts SET state = 'failed', failure = 'x' WHERE id = $1", {later});
    // A retry keeps the same five-minute rule as a new schedule. The refusal leaves the video
    // failed, so the valid retry below still works.
    EXPECT_EQ(call("POST", "/v1/broadcasts/" + later + "/retry", {{"startAt", now_ms() + minute}}, as(token)).body["message"],
              "Choose a time at least 5 minutes from now.");
    Answer retried = call("POST", "/v1/broadcasts/" + later + "/retry", again, as(token));
    ASSERT_EQ(retried.status, 200u) << retried.body;
    // The retry clears the old failure and takes the destinations it was given; this video had
    // none before.
    EXPECT_EQ(retried.body["broadcast"]["state"], "waiting");
    EXPECT_TRUE(retried.body["broadcast"]["failure"].is_null());
    EXPECT_EQ(retried.body["broadcast"]["destinations"][0]["name"], "Church");
    // Reaches the start time that `again` gave, so the retried video goes out like any other.
    tick_at(now_ms() + hour);
    EXPECT_EQ(record(later)["state"], "live");
    // The two are the failure and the start from the first tick.
    EXPECT_EQ(mail_kinds().size(), 2u); // mails turned off: none for this one
}

TEST_F(ScheduleTest, AVideoEveryDestinationRefusedBeforePlayingFailsAndCanGoAgain) {
    const std::int64_t start = now_ms() + 10 * minute;
    // No relays run in this test. The address is never contacted, and the states they would leave
    // behind are written into the database below.
    const json studio = {{{"name", "Studio"}, {"url", "rtmp://127.0.0.1:1/live"}, {"key", "k"}}};
    const std::string id = schedule(start, {{"destinations", studio}}).body["broadcast"]["id"];
    upload(id, 2);
    // Going out doesn't wait for a destination to answer, so the video is live here although
    // nothing has taken the stream.
    tick_at(start);
    ASSERT_EQ(record(id)["state"], "live");

    // What the relays leave: with one destination reached it played; with none, it never did.
    const struct {
        const char* destinations;
        const char* state;
    } cases[] = {
        {R"([{"name":"Studio","url":"u","key":"","state":"failed"},{"name":"B","url":"u","key":"","state":"ended","sent":1}])", "live"},
        {R"([{"name":"Studio","url":"u","key":"","state":"failed","sent":0,"error":"Refused"}])", "failed"},
    };
    for (const auto& c : cases) {
        service->database().query("UPDATE broadcasts SET destinations = $2 WHERE id = $1", {id, std::string(c.destinations)});
        // The end of the upload asks whether it is complete, as a relay's end does.
        call("POST", "/v1/broadcasts/" + id + "/end", {{"lastSeq", 1}}, as(token));
        // The outcome is read after both the end call and a schedule run, so it doesn't matter
        // which of the two settles it.
        run_schedule(*service);
        const json r = record(id);
        if (std::string(c.state) == "live") {
            EXPECT_EQ(r["state"], "ended") << c.destinations; // it played: over as usual
            // Puts the video back to live with no end time, so the second case starts from the
            // same state as the first.
            service->database().query("UPDATE broadcasts SET state = 'live', ended_at = NULL WHERE id = $1", {id});
        } else {
            EXPECT_EQ(r["state"], "failed");
            EXPECT_EQ(r["failure"], "No destination took the stream.");
            // A stream that nobody received costs the owner nothing.
            EXPECT_EQ(r["chargedSeconds"], 0);
        }
    }
    // The start mail is from the tick and the failure mail from the second case. The first case
    // ended normally and added none.
    EXPECT_EQ(mail_kinds(), (std::vector<std::string>{"broadcast-failed", "broadcast-start"}));
    Answer again = call("POST", "/v1/broadcasts/" + id + "/retry", {{"startAt", now_ms() + hour}, {"destinations", studio}}, as(token));
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_EQ(again.body["broadcast"]["state"], "waiting");
    // The failed state doesn't carry over: the destinations of the retry begin again at waiting.
    EXPECT_EQ(again.body["broadcast"]["destinations"][0]["state"], "waiting");
}

TEST_F(ScheduleTest, ReplaySizesOfPagesAndSlowModeInTheWatchSettings) {
    const json watch = {{"chatMode", "anyone"}, {"access", "anyone"}};
    const std::string id = call("POST", "/v1/broadcasts", {{"kind", "live"}, {"watch", watch}}, as(token)).body["broadcast"]["id"];
    for (int seq = 0; seq < 3; ++seq) {
        Answer address = call("POST", "/v1/broadcasts/" + id + "/pieces", {{"seq", seq}, {"bytes", 5}}, as(token));
        ASSERT_EQ(put_stream(address.body["url"], "12345").status, 200u);
    }
    ASSERT_EQ(call("POST", "/v1/broadcasts/" + id + "/end", {{"lastSeq", 2}}, as(token)).status, 200u);
    Answer pages = call("GET", "/v1/broadcasts/pages", nullptr, as(token));
    ASSERT_EQ(pages.body["broadcasts"].size(), 1u) << pages.body;
    // Three pieces of 5 bytes each make 15.
    EXPECT_EQ(pages.body["broadcasts"][0]["replayBytes"], 15);

    // Sends the watch settings whole each time, with `extra` laid over them, so a test names only
    // what it changes.
    auto put = [&](json extra) {
        json body = watch;
        body["watchOn"] = true;
        body.update(extra);
        return call("PUT", "/v1/broadcasts/" + id + "/watch", body, as(token));
    };
    auto slow = [&] { return call("GET", "/v1/broadcasts/" + id + "/watch", nullptr, as(token)).body["slow"]; };
    ASSERT_EQ(put({{"slow", 30}}).status, 200u);
    EXPECT_EQ(slow(), 30);
    // Leaving slow out must keep the 30 set before, so a client that doesn't know the setting
    // can't reset it by saving the others.
    ASSERT_EQ(put(json::object()).status, 200u); // unchanged when not given
    EXPECT_EQ(slow(), 30);
    // Below zero, one past the largest allowed value, and a number sent as text. The next line
    // shows that 600 itself is accepted.
    for (const json& bad : {json(-1), json(601), json("10")})
        EXPECT_EQ(put({{"slow", bad}}).body["error"], "bad_slow") << bad;
    ASSERT_EQ(put({{"slow", 600}}).status, 200u);
    EXPECT_EQ(slow(), 600);

    // A page deleted twice (two windows cleaning up): the second hears it was already gone.
    EXPECT_EQ(call("DELETE", "/v1/broadcasts/" + id + "/page", nullptr, as(token)).status, 204u);
    Answer again = call("DELETE", "/v1/broadcasts/" + id + "/page", nullptr, as(token));
    // The second delete answers 404 with its own message and not another 204, so the window that
    // came late can tell its user what happened.
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.body["message"], "That stream's page was already deleted.");
}

} // namespace
} // namespace cloud
