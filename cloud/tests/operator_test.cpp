// The operators' console over the service's routes: who may call it, closing and reopening an
// account, legal holds that keep every byte, taking a link down, cases, the audit log and the
// relay's month.
#include "links_store.hpp"
#include "objects_store.hpp"
#include "service_fixture.hpp"

#include <fstream>

namespace cloud {
namespace {

using testing::Answer;
using testing::Headers;

// Each test gets a running service, an operator and one ordinary account, Sam, who is the target
// of what the operator does. Links and files are written straight into the stores, while what is
// tested goes through the routes. That way a failure points at the operator's routes and not at
// uploading or sharing.
class OperatorTest : public testing::ServiceFixture {
  protected:
    // The outbox has to be configured before the accounts are made, as start() brings up the
    // service they sign up to. The operator signs up like anyone else and is then made one by
    // setting the admin flag in the users table.
    void SetUp() override {
        ServiceFixture::SetUp();
        start([this](Config& c) { c.mail_outbox = folder + "/outbox"; });
        op = sign_up("op@example.com");
        service->database().query("UPDATE users SET admin = 1 WHERE id = $1", {user_id(op)});
        sam = sign_up("sam@example.com");
        sam_id = user_id(sam);
    }

    // Puts the bytes in the object store first, because the id it returns is the id of the
    // database row. The owner is Sam and the organization is empty, so the file is in his own
    // storage. No upload route is involved, so no upload limit applies here.
    StoredObject stored(const std::string& key, const std::string& bytes) {
        StoredObject o{service->objects().put(bytes), sam_id, "", key,
                       static_cast<std::int64_t>(bytes.size()), "video/mp4", "", service->now()};
        ObjectsStore(service->database(), service->objects()).add_object(o);
        return o;
    }
    // A link of Sam's playing one video, with its manifest and media stored.
    std::string shared_link(const std::string& token) {
        // The manifest names its media by key, so the key written here must be the same as the one
        // the media is stored under on the next line.
        StoredObject manifest =
            stored("shared/" + token + "/manifest.json",
                   json{{"media", {"shared/" + token + "/talk.mp4"}}}.dump());
        // Holds the media of the latest link only: a second call replaces it. Tests that read
        // media_id mean the link they made last.
        media_id = stored("shared/" + token + "/talk.mp4", "video bytes").id;
        Link link;
        link.token = token;
        link.user_id = sam_id;
        link.manifest_object_id = manifest.id;
        link.title = "Talk";
        link.created_at = service->now();
        // The link is created in the store directly, so it exists whatever state the sharing
        // routes would check for.
        LinksStore(service->database()).create(link);
        return token;
    }
    // Asks for the link, its manifest and its media with no sign-in, as a visitor would. All three
    // are compared together because a link that is down must stop serving the files too, not just
    // its page.
    std::vector<unsigned> link_statuses(const std::string& token) {
        return {call("GET", "/v1/links/" + token).status,
                call("GET", "/v1/links/" + token + "/manifest").status,
                call("GET", "/v1/links/" + token + "/media/shared/" + token + "/talk.mp4").status};
    }
    // Returns the whole answer and not a token, since a closed account's refusal is itself what
    // one test looks at.
    Answer sign_in(const std::string& email) {
        return call("POST", "/api/auth/sign-in/email", {{"email", email}, {"password", "password1"}},
                    {{"X-Velmora-Version", "0.1.16"}});
    }
    // The actions in the log's own order, newest first, so index 0 is what the operator did last.
    std::vector<std::string> audit_actions() {
        std::vector<std::string> actions;
        Answer a = call("GET", "/v1/admin/audit", nullptr, as(op));
        EXPECT_EQ(a.status, 200u) << a.body;
        for (const auto& e : a.body["entries"])
            actions.push_back(e["action"]);
        // Pads a short log with empty strings up to three entries. Tests index 0 to 2 without
        // checking the size, so a missing entry shows up as a failed comparison and not as a read
        // past the end.
        actions.resize(std::max<std::size_t>(actions.size(), 3));
        return actions;
    }
    // Counts outbox files addressed to one person. Each entry is parsed as a single JSON mail, so
    // anything else placed in that folder would make the parse throw.
    std::size_t mails_to(const std::string& to) {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/outbox"))
            n += json::parse(std::ifstream(entry.path()))["to"] == to ? 1 : 0;
        return n;
    }
    // The operator's route for Sam's account, with an optional action such as "/ban" after it.
    std::string user(const std::string& rest = "") { return "/v1/admin/users/" + sam_id + rest; }

    // op and sam are sign-in tokens to pass to as(); sam_id is the account's id, used in paths and
    // rows. It stays usable after Sam's sessions have been ended.
    std::string op, sam, sam_id, media_id;
};

// Runs a table of calls against a list of callers. The ids the paths need (a report, a case, a
// link) are made first, so that a refusal comes from who is asking and not from a target that
// doesn't exist.
TEST_F(OperatorTest, EveryOperatorCallAnswersOnlyTheOperatorsOwnSignIn) {
    std::string token = shared_link("tok-access");
    // Sent without signing in: anyone who can open a link may report it.
    std::string report = call("POST", "/v1/links/" + token + "/report", {{"reason", "other"}}).body["id"];
    std::string hold = call("POST", user("/hold"), {{"reference", "Court 1"}}, as(op)).body["caseId"];
    std::string org_admin = sign_up("ann@example.com");
    // Makes Ann the admin of an organization. Without this she would be one more plain user, and
    // the table wouldn't show that an organization's admin has no rights in the console.
    ASSERT_EQ(call("POST", "/v1/admin/orgs", {{"name", "Acme"}, {"adminEmail", "ann@example.com"}}, as(op)).status, 200u);
    // Sam is only the target: signing out and closing end Sam's own sessions.
    std::string pat = sign_up("pat@example.com");
    // A token the operator holds for viewing as Pat. It must be refused like Pat's own, even
    // though an operator is behind it.
    std::string view_as =
        call("POST", "/v1/admin/users/" + user_id(pat) + "/impersonate", nullptr, as(op)).body["token"];
    struct Caller {
        const char* name;
        Headers headers;
    };
    // The operator has to stay first: the loop below treats index 0 as the one who is allowed and
    // reaches it last.
    const std::vector<Caller> callers = {{"operator", as(op)},
                                         {"organization admin", as(org_admin)},
                                         {"user", as(pat)},
                                         {"view-as", as(view_as)},
                                         {"signed out", Headers{}}};
    struct Case {
        const char* method;
        std::string target;
        json body;
        unsigned ok; // the operator's answer; everyone else is refused
    };
    // The rows run from top to bottom against the same data, so a new row that removes or closes
    // something belongs at the end with the others of its kind. Some rows also show that repeating
    // is harmless: a second hold, opening an account that isn't closed and restoring a link that
    // isn't down all answer 200.
    const std::vector<Case> cases = {
        {"GET", "/v1/admin/users?q=sam", nullptr, 200},
        {"GET", user(), nullptr, 200},
        {"POST", user("/confirm-email"), nullptr, 200},
        {"POST", user("/send-reset"), nullptr, 200},
        {"POST", user("/sign-out"), nullptr, 200},
        {"POST", user("/unban"), nullptr, 200},
        {"POST", user("/hold"), {{"reference", "Court 2"}, {"days", 30}}, 200},
        {"POST", user("/impersonate"), nullptr, 200},
        {"GET", "/v1/admin/orgs", nullptr, 200},
        {"GET", "/v1/admin/reports?status=open", nullptr, 200},
        {"POST", "/v1/admin/reports/" + report, {{"status", "open"}}, 200},
        {"GET", "/v1/admin/cases", nullptr, 200},
        {"POST", "/v1/admin/cases/" + hold, {{"reportNumber", "T-1"}}, 200},
        {"POST", "/v1/admin/links/" + token + "/restore", nullptr, 200},
        {"GET", "/v1/admin/relay", nullptr, 200},
        {"GET", "/v1/admin/audit", nullptr, 200},
        // Last, as they change what the others see.
        {"POST", "/v1/admin/links/" + token + "/takedown", {{"reason", "other"}}, 200},
        {"DELETE", "/v1/admin/cases/" + hold, nullptr, 200},
        {"POST", user("/ban"), nullptr, 200},
    };
    for (const auto& c : cases)
        // Refusals first: a refused call must change nothing the operator's call then needs.
        for (std::size_t i = callers.size(); i-- > 0;) {
            Answer a = call(c.method, c.target, c.body, callers[i].headers);
            // Someone signed out has no headers and gets 401; someone signed in without the right
            // gets 403.
            unsigned expected = i == 0 ? c.ok : callers[i].headers.empty() ? 401u : 403u;
            EXPECT_EQ(a.status, expected) << c.method << " " << c.target << " as " << callers[i].name << ": " << a.body;
        }
    // The operator's own account answer offers the console.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, as(op)).body["admin"], true);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, as(sam)).status, 401u); // closed: signed out
}

// Follows one account through closing, reopening and the end of its case. The order matters: the
// links are checked again after reopening and before the case is closed, since closing the case
// deletes the files they serve.
TEST_F(OperatorTest, ClosingAnAccountSignsItOutTakesItsLinksDownAndKeepsACaseWhenAsked) {
    std::string token = shared_link("tok-close");
    // The starting point: without it, the 404s after closing could come from a link that never
    // worked.
    EXPECT_EQ(link_statuses(token), (std::vector<unsigned>{200, 200, 200}));
    // A reason of only spaces counts as no reason. The preserve flag is what opens a case here,
    // with copies of what the account holds listed in it.
    Answer closed = call("POST", user("/ban"), {{"reason", "  "}, {"preserve", true}}, as(op));
    ASSERT_EQ(closed.status, 200u) << closed.body;
    EXPECT_EQ(call("GET", "/v1/me", nullptr, as(sam)).status, 401u);
    // The password is right, so the refusal is about the account's state and says so with its own
    // error.
    EXPECT_EQ(sign_in("sam@example.com").body["error"], "account_closed");
    EXPECT_EQ(link_statuses(token), (std::vector<unsigned>{404, 404, 404}));
    // A closed account can still be looked up by the operator, address included.
    json detail = call("GET", user(), nullptr, as(op)).body;
    EXPECT_EQ(detail["moderation"]["closed"], true);
    EXPECT_EQ(detail["user"]["email"], "sam@example.com");
    json cases = call("GET", "/v1/admin/cases", nullptr, as(op)).body["cases"];
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0]["reason"], "admin"); // an empty reason is "admin"
    // The link's manifest and its video, the two files Sam has.
    EXPECT_EQ(cases[0]["objects"].size(), 2u);
    EXPECT_EQ(cases[0]["account"]["email"], "sam@example.com");
    json ban = call("GET", "/v1/admin/audit", nullptr, as(op)).body["entries"][0];
    EXPECT_EQ(ban["action"], "user.ban");
    EXPECT_EQ(ban["target"], "sam@example.com");
    EXPECT_EQ(ban["actor"], "op@example.com");
    // The log keeps the reason as it was understood, "admin", and not the spaces that were sent.
    EXPECT_EQ(ban["detail"], (json{{"reason", "admin"}, {"preserve", true}}));

    ASSERT_EQ(call("POST", user("/unban"), nullptr, as(op)).status, 200u);
    EXPECT_EQ(sign_in("sam@example.com").status, 200u);
    // Reopening the account is enough to bring its links back, as they were down only because the
    // account was closed. A link taken down by itself also needs its own restore.
    EXPECT_EQ(link_statuses(token), (std::vector<unsigned>{200, 200, 200}));
    // Closing the case deletes the evidence it kept.
    ASSERT_EQ(call("DELETE", "/v1/admin/cases/" + cases[0]["id"].get<std::string>(), nullptr, as(op)).status, 200u);
    // The video is gone from storage although the account is open again, so ending a case is final
    // for the files in it.
    EXPECT_FALSE(service->objects().get(media_id));
    EXPECT_EQ(audit_actions()[0], "case.close");
}

// A hold splits deleting in two: the file leaves Sam's list at once, but its bytes are removed
// only when the hold ends. The test checks the bytes after the delete, after a clean-up and after
// the release.
TEST_F(OperatorTest, AHeldAccountCantDeleteItselfAndItsDeletedFilesKeepTheirBytesUntilRelease) {
    // No link uses this file, so nothing but the hold can stand in the way of deleting it.
    StoredObject clip = stored("shared/a/clip.mp4", "clip bytes");
    Answer held = call("POST", user("/hold"), {{"reference", "Sheriff, ref 12"}}, as(op));
    ASSERT_EQ(held.status, 200u) << held.body;
    EXPECT_EQ(call("GET", user(), nullptr, as(op)).body["moderation"]["held"], true);
    // Sam may still sign in and isn't told; deleting looks done, yet the bytes stay.
    EXPECT_EQ(call("DELETE", "/v1/objects/" + clip.id, nullptr, as(sam)).status, 204u);
    EXPECT_TRUE(call("GET", "/v1/objects?limit=50&offset=0", nullptr, as(sam)).body["files"].empty());
    EXPECT_EQ(service->objects().get(clip.id), "clip bytes");
    // Deleting the whole account is refused openly, unlike deleting one file, and the user's row
    // must still be there afterwards.
    Answer refused = call("DELETE", "/v1/me", nullptr, as(sam));
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body["error"], "held");
    EXPECT_TRUE(service->store().user_by_id(sam_id));
    // A restart's clean-up doesn't take them either.
    ObjectsStore(service->database(), service->objects()).finish_removals();
    EXPECT_EQ(service->objects().get(clip.id), "clip bytes");

    json c = call("GET", "/v1/admin/cases", nullptr, as(op)).body["cases"][0];
    // The reason is put together from a fixed start and the reference the operator typed.
    EXPECT_EQ(c["reason"], "legal_hold: Sheriff, ref 12");
    // The request gave no number of days, so this is the default.
    EXPECT_EQ(c["days"], 90);
    // Ending the case of a hold releases the account and carries out the waiting removal in the
    // same call: the bytes are gone on the next line, with no clean-up in between.
    ASSERT_EQ(call("DELETE", "/v1/admin/cases/" + c["id"].get<std::string>(), nullptr, as(op)).status, 200u);
    EXPECT_FALSE(service->objects().get(clip.id));
    // Closing a hold's case is logged as a release, while closing another case is logged as
    // "case.close".
    EXPECT_EQ(audit_actions()[0], "user.release");
    EXPECT_EQ(call("DELETE", "/v1/me", nullptr, as(sam)).status, 200u);

    // An empty reference, zero days and days sent as text are each refused. They are tried on the
    // operator's account because Sam's has just been deleted.
    for (const auto& bad : {json{{"reference", ""}}, json{{"reference", "x"}, {"days", 0}},
                            json{{"reference", "x"}, {"days", "90"}}})
        EXPECT_EQ(call("POST", "/v1/admin/users/" + user_id(op) + "/hold", bad, as(op)).status, 400u) << bad;
}

// Goes through take-downs in order on one account, since strikes add up from link to link. Then it
// puts a link back, and last takes one down for the reason that closes the account at once and
// keeps evidence.
TEST_F(OperatorTest, ATakeDownStopsTheLinkAtOnceCountsStrikesAndKeepsEvidenceForAbuseMaterial) {
    struct Step {
        std::string reason;
        // The account's total after this step, not what the step adds.
        std::int64_t strikes;
        bool closed;
        bool evidence;
    };
    // Three copyright take-downs close the account; the first two don't.
    const std::vector<Step> steps = {{"copyright", 1, false, false}, {"copyright", 2, false, false},
                                     {"other", 2, false, false},     {"copyright", 3, true, false}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string token = shared_link("tok-strike-" + std::to_string(i));
        // The report is made before the take-down, while the link can still be opened.
        Answer report = call("POST", "/v1/links/" + token + "/report", {{"reason", "copyright"}, {"contact", "owner@studio.example"}});
        ASSERT_EQ(report.status, 200u) << report.body;
        Answer down = call("POST", "/v1/admin/links/" + token + "/takedown", {{"reason", steps[i].reason}}, as(op));
        ASSERT_EQ(down.status, 200u) << down.body;
        EXPECT_EQ(down.body["strikes"], steps[i].strikes) << i;
        EXPECT_EQ(down.body["closed"], steps[i].closed) << i;
        EXPECT_EQ(down.body["emailed"], true);
        EXPECT_EQ(link_statuses(token), (std::vector<unsigned>{404, 404, 404}));
    }
    // One mail for each of the four take-downs, including the one that closed the account.
    EXPECT_EQ(mails_to("sam@example.com"), steps.size());
    json open = call("GET", "/v1/admin/reports?status=open", nullptr, as(op)).body["reports"];
    // All four reports are still open: taking a link down doesn't settle its report, which the
    // operator does separately below.
    ASSERT_EQ(open.size(), steps.size());
    EXPECT_EQ(open[0]["link"]["takenDown"], true);
    EXPECT_EQ(open[0]["link"]["email"], "sam@example.com");
    EXPECT_EQ(open[0]["link"]["title"], "Talk");
    std::string first = open[0]["id"];
    ASSERT_EQ(call("POST", "/v1/admin/reports/" + first, {{"status", "actioned"}, {"resolution", "Taken down: Copyright"}}, as(op)).status, 200u);
    EXPECT_EQ(call("GET", "/v1/admin/reports?status=actioned", nullptr, as(op)).body["reports"][0]["resolution"], "Taken down: Copyright");
    // The settled report has left the open list, so three of four remain.
    EXPECT_EQ(call("GET", "/v1/admin/reports?status=open", nullptr, as(op)).body["reports"].size(), steps.size() - 1);
    // A reason outside the known ones is refused, even for a link that is already down.
    EXPECT_EQ(call("POST", "/v1/admin/links/tok-strike-0/takedown", {{"reason", "spam"}}, as(op)).status, 400u);

    // Putting a link back serves it again (once the account is open).
    ASSERT_EQ(call("POST", user("/unban"), nullptr, as(op)).status, 200u);
    ASSERT_EQ(call("POST", "/v1/admin/links/tok-strike-0/restore", nullptr, as(op)).status, 200u);
    // Both calls above were needed: one for the closed account, one for the link's own take-down.
    EXPECT_EQ(link_statuses("tok-strike-0"), (std::vector<unsigned>{200, 200, 200}));

    // Made after the account was reopened, so the closing checked next comes from this take-down
    // and not from the earlier strikes. It also points media_id at this link's video.
    std::string csam = shared_link("tok-csam");
    Answer down = call("POST", "/v1/admin/links/" + csam + "/takedown", {{"reason", "csam"}}, as(op));
    EXPECT_EQ(down.body["closed"], true);
    // The answer carries the evidence as a string, and the take-down itself opened the case read
    // next.
    ASSERT_TRUE(down.body["evidence"].is_string());
    json c = call("GET", "/v1/admin/cases", nullptr, as(op)).body["cases"][0];
    EXPECT_EQ(c["reason"], "csam");
    EXPECT_EQ(c["objects"].size(), 2u); // the manifest and its media
    // The link no longer serves the video, yet the bytes are still in storage for the case.
    EXPECT_EQ(service->objects().get(media_id), "video bytes");
    ASSERT_EQ(call("POST", "/v1/admin/cases/" + c["id"].get<std::string>(), {{"reportNumber", "CT-991"}}, as(op)).status, 200u);
    EXPECT_EQ(call("GET", "/v1/admin/cases", nullptr, as(op)).body["cases"][0]["reportNumber"], "CT-991");
    auto actions = audit_actions();
    // Newest first, so reading upwards gives the order of events: the account was closed, the
    // take-down was logged, then the report number was added to the case.
    EXPECT_EQ(actions[0], "case.reported");
    EXPECT_EQ(actions[1], "link.takedown");
    EXPECT_EQ(actions[2], "user.ban");
}

// The search text reaches the database as a pattern, so the characters with a meaning there must
// be matched as themselves.
TEST_F(OperatorTest, FindingAccountsMatchesAddressOrNameAndTreatsWildcardsAsText) {
    // A name with a percent sign gives the "%" search something to find as plain text.
    service->database().query("UPDATE users SET name = 'Sam 100%' WHERE id = $1", {sam_id});
    struct Find {
        std::string q;
        std::vector<std::string> emails;
    };
    // "%" finds only Sam; as a wildcard it would find the operator too. "_" finds nobody, where a
    // wildcard would match any character. Case and outer spaces don't matter, and an empty search
    // lists nobody instead of everyone.
    const std::vector<Find> finds = {{"SAM@", {"sam@example.com"}},
                                     {"  100%  ", {"sam@example.com"}},
                                     {"%", {"sam@example.com"}},
                                     {"_", {}},
                                     {"example.com", {"op@example.com", "sam@example.com"}},
                                     {"", {}}};
    for (const auto& f : finds) {
        std::vector<std::string> got;
        // Encoding is needed here, as a bare percent sign or space would change the query before
        // the search sees it.
        Answer a = call("GET", "/v1/admin/users?q=" + url_encode(f.q), nullptr, as(op));
        for (const auto& u : a.body["users"])
            got.push_back(u["email"]);
        EXPECT_EQ(got, f.emails) << "q=" << f.q << ": " << a.body;
    }
}

// Viewing as someone is logged at both ends, with the person viewed as the target.
TEST_F(OperatorTest, ViewingAsAndBackAreInTheAuditLogNewestFirst) {
    std::string view_as = call("POST", user("/impersonate"), nullptr, as(op)).body["token"];
    // Ended with the view-as token itself; the operator's own token goes on working, as the next
    // call shows.
    ASSERT_EQ(call("POST", "/v1/impersonation/end", nullptr, as(view_as)).status, 200u);
    ASSERT_EQ(call("POST", user("/send-reset"), nullptr, as(op)).status, 200u);
    EXPECT_EQ(mails_to("sam@example.com"), 1u);
    json entries = call("GET", "/v1/admin/audit", nullptr, as(op)).body["entries"];
    // Exactly three: the sign-ups and the flag set in SetUp leave nothing in this log.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["action"], "user.send-reset");
    EXPECT_EQ(entries[1]["action"], "impersonate.end");
    EXPECT_EQ(entries[2]["action"], "impersonate.start");
    EXPECT_EQ(entries[2]["target"], "sam@example.com");
    // With nothing to add, the detail is an empty object and not null.
    EXPECT_EQ(entries[2]["detail"], json::object());
}

// Fills one month with four broadcasts of known length and checks the sums and peaks by hand. An
// empty month is asked for first, as it must answer with zeros and not with missing fields.
TEST_F(OperatorTest, TheRelayMonthCountsOverlapsAgainstTheCeilings) {
    json empty = call("GET", "/v1/admin/relay?month=2026-03", nullptr, as(op)).body;
    EXPECT_EQ(empty["broadcasts"], 0);
    EXPECT_EQ(empty["peak"]["copy"]["n"], 0);
    EXPECT_TRUE(empty["recent"].empty());
    EXPECT_EQ(call("GET", "/v1/admin/relay?month=2026-13", nullptr, as(op)).status, 400u);

    const std::int64_t march = 1772323200; // 2026-03-01 00:00 UTC
    // Times are minutes from the start of March, so the overlaps can be read off the table.
    struct Row {
        const char* id;
        std::int64_t start_minute, end_minute, destinations;
        const char* input;
    };
    // Two copied at once from minute 10 to 30, one encoded alongside; one with nowhere to go.
    for (const Row& r : std::vector<Row>{{"b1", 0, 30, 2, "ts"}, {"b2", 10, 70, 1, "web"},
                                         {"b3", 70, 80, 1, "ts"}, {"b4", 15, 20, 0, "ts"}}) {
        // Only the number of destinations matters to the sums, so they are all alike.
        json destinations = json::array();
        for (std::int64_t d = 0; d < r.destinations; ++d)
            destinations.push_back({{"name", "d"}});
        // The start and end are in milliseconds while created_at is in seconds, which is why only
        // the first two are multiplied by 1000.
        service->database().query(
            "INSERT INTO broadcasts (id, user_id, kind, state, input, started_at, ended_at, "
            "destinations, created_at) VALUES ($1, $2, 'live', 'ended', $3, $4, $5, $6, $7)",
            {std::string(r.id), sam_id, std::string(r.input), (march + r.start_minute * 60) * 1000,
             (march + r.end_minute * 60) * 1000, destinations.dump(), march});
        // One piece of a billion bytes for each broadcast, so traffic comes out in whole
        // gigabytes.
        service->database().query("INSERT INTO broadcast_pieces (broadcast_id, seq, bytes, created_at) VALUES ($1, 1, 1000000000, $2)",
                                  {std::string(r.id), march});
    }
    json month = call("GET", "/v1/admin/relay?month=2026-03", nullptr, as(op)).body;
    EXPECT_EQ(month["broadcasts"], 4);
    // 105 minutes are 1.75 hours, given with one decimal. The broadcast with no destinations still
    // counts here.
    EXPECT_DOUBLE_EQ(month["hours"].get<double>(), 1.8);         // 30 + 60 + 10 + 5 minutes
    // 130 minutes are 2.17 hours, given as 2.2. The one without destinations adds nothing.
    EXPECT_DOUBLE_EQ(month["platformHours"].get<double>(), 2.2); // 30 × 2 + 60 + 10
    // 2 + 1 + 1 + 0 destinations.
    EXPECT_DOUBLE_EQ(month["egressGb"].get<double>(), 4.0);      // each GB times its destinations
    // b1 and b2 together, from minute 10. Were b4 counted it would be three at minute 15, so a
    // broadcast with no destinations takes no place in the peak.
    EXPECT_EQ(month["peak"]["copy"]["n"], 2);
    EXPECT_EQ(month["peak"]["copy"]["at"], (march + 600) * 1000);
    EXPECT_EQ(month["peak"]["encode"]["n"], 1);
    EXPECT_EQ(month["peak"]["max"]["copy"], service->config().broadcasts.relay_max);
    // The latest to start comes first: b3, at minute 70.
    EXPECT_EQ(month["recent"][0]["id"], "b3");
    EXPECT_EQ(month["recent"][0]["owner"]["user"], "sam@example.com");
    EXPECT_EQ(call("GET", "/v1/admin/relay?month=2026-04", nullptr, as(op)).body["broadcasts"], 0);
}

} // namespace
} // namespace cloud
