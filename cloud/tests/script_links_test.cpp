// Script review links over the service's routes, in-process: sharing and updating a script, the
// public page, readers' comments with the checks the service makes, the owner's tools, reports
// and the hourly e-mail notices.
#include "script_links_store.hpp"
#include "service_fixture.hpp"

#include <fstream>

namespace cloud {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

// "Intro" heading, then a paragraph with a soft break, as the pages' plain text has them.
const std::string markdown = "# Intro\n\nThe quick fox\njumps — twice. The quick fox rests.";
// Anchors in these tests count characters of this text, end excluded: the two "quick fox" lie at
// 11 to 20 and 40 to 49, and the whole is 56 long. The dash counts as one character although UTF-8
// needs three bytes for it; counting bytes would put the second match at 42.
const std::string plain = "Intro\n\nThe quick fox\njumps — twice. The quick fox rests.";

// Builds on the service fixture with mail going to a folder and one account, ann, ready to share.
// comment() sends no sign-in, so it speaks as a reader; owner actions pass as(ann).
class ScriptLinksTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        // Replaces the base SetUp instead of extending it, so the service starts once. start()
        // fills folder before it runs this function, which is why the outbox path can be built
        // from it.
        start([&](Config& c) {
            c.mail_outbox = folder + "/outbox";
            c.limits.comment_notice_seconds = 3600;
        });
        ann = ready_account("ann@example.com");
    }

    // Confirms the address straight in the store, without a mailed code, and accepts the policy
    // through its route, since sharing is refused with agree_first until then.
    std::string ready_account(const std::string& email) {
        std::string token = sign_up(email);
        service->store().set_email_verified(user_id(token));
        EXPECT_EQ(call("POST", "/v1/me/policy", nullptr, as(token)).status, 200u);
        return token;
    }

    // An empty who means ann. Both forms of the text are sent, because quotes are checked against
    // the plain one.
    Answer share(const std::string& path, const std::string& who = "") {
        return call("POST", "/v1/script-links",
                    {{"text", markdown},
                     {"plainText", plain},
                     {"title", "Intro talk"},
                     {"scriptPath", path},
                     {"emailComments", true}},
                    as(who.empty() ? ann : who));
    }

    std::string shared(const std::string& path = "Scripts/talk.md") {
        Answer a = share(path);
        EXPECT_EQ(a.status, 200u) << a.raw.body();
        return a.body["token"];
    }

    Answer comment(const std::string& token, json body) {
        return call("POST", "/v1/script-links/" + token + "/comments", body);
    }

    // Counts rows through a second store on the same database, so a refused comment that was kept
    // shows up even if no answer mentions it.
    std::size_t stored(const std::string& token) {
        return ScriptLinksStore(service->database()).comments(token).size();
    }

    // Other kinds of mail may land in the outbox as well, so only comment notices are kept. No
    // folder yet means nothing was sent. Directory order is unspecified, so callers can't tell old
    // from new by position.
    std::vector<json> mails() {
        std::vector<json> out;
        if (!fs::exists(folder + "/outbox"))
            return out;
        for (const auto& entry : fs::directory_iterator(folder + "/outbox")) {
            json mail = json::parse(std::ifstream(entry.path()));
            if (mail["kind"] == "script-comments")
                out.push_back(mail);
        }
        return out;
    }

    std::string ann;
};

TEST_F(ScriptLinksTest, SharingLookupUpdateAndStopping) {
    std::string token = shared();
    EXPECT_EQ(token.size(), 32u);
    auto found = call("GET", "/v1/script-links?scriptPath=Scripts%2Ftalk.md", nullptr, as(ann));
    ASSERT_EQ(found.body["links"].size(), 1u);
    EXPECT_EQ(found.body["links"][0]["token"], token);
    EXPECT_EQ(found.body["links"][0]["url"], "http://127.0.0.1:8787/r/" + token);
    EXPECT_EQ(found.body["links"][0]["removedAt"], nullptr);
    // Someone else's lookup of the same path finds nothing of Ann's.
    std::string bob = ready_account("bob@example.com");
    auto theirs = call("GET", "/v1/script-links?scriptPath=Scripts%2Ftalk.md", nullptr, as(bob));
    EXPECT_TRUE(theirs.body["links"].empty());

    // A second share names the link that exists.
    auto again = share("Scripts/talk.md");
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(again.body["error"], "link_exists");
    // The refusal names the existing token, so the client can go on to update that link.
    EXPECT_EQ(again.body["token"], token);

    // The public page carries no owner data.
    auto page = call("GET", "/v1/script-links/" + token);
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.body["revision"], 1);
    for (const char* hidden : {"scriptPath", "emailComments", "token", "userId", "url"})
        EXPECT_FALSE(page.body.contains(hidden)) << hidden;

    // Only a changed text raises the revision.
    std::string path = "/v1/script-links/" + token;
    // Text and plain text are unchanged and only the title differs, so the revision stays at 1.
    auto same =
        call("PUT", path, {{"text", markdown}, {"plainText", plain}, {"title", "T"}}, as(ann));
    EXPECT_EQ(same.body["revision"], 1);
    auto changed = call("PUT", path, {{"text", markdown + " More."}, {"title", "T"}}, as(ann));
    EXPECT_EQ(changed.body["revision"], 2);
    // A PUT may carry a single field, here the path; the last lookup in this test therefore asks
    // for the new name.
    auto moved = call("PUT", path, {{"scriptPath", "Scripts/renamed.md"}}, as(ann));
    EXPECT_EQ(moved.body["scriptPath"], "Scripts/renamed.md");
    EXPECT_EQ(call("PUT", path, {{"commentsOn", false}}, as(ann)).body["commentsOn"], false);
    // Not Bob's to change.
    EXPECT_EQ(call("PUT", path, {{"commentsOn", true}}, as(bob)).status, 404u);
    EXPECT_EQ(call("DELETE", path, nullptr, as(bob)).status, 404u);

    EXPECT_EQ(call("DELETE", path, nullptr, as(ann)).status, 204u);
    EXPECT_EQ(call("GET", path).status, 404u);
    EXPECT_TRUE(call("GET", "/v1/script-links?scriptPath=Scripts%2Frenamed.md", nullptr, as(ann))
                    .body["links"]
                    .empty());
}

TEST_F(ScriptLinksTest, SharingNeedsThePolicyAndAnAccount) {
    // sign_up() rather than ready_account(): with the address confirmed by hand, the policy is the
    // one step missing, so agree_first can have no other cause.
    std::string carl = sign_up("carl@example.com");
    service->store().set_email_verified(user_id(carl));
    auto refused = share("Scripts/a.md", carl);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body["error"], "agree_first");
    EXPECT_EQ(call("POST", "/v1/script-links", {{"text", "x"}, {"scriptPath", "a.md"}}).status,
              401u);
    call("POST", "/v1/me/policy", nullptr, as(carl));
    EXPECT_EQ(share("Scripts/a.md", carl).status, 200u);
}

TEST_F(ScriptLinksTest, ReadersCommentInThreeForms) {
    std::string token = shared();
    // "quick fox" twice: the anchor says which.
    auto on_words = comment(token, {{"text", "Nice"},
                                    {"quote", "quick fox"},
                                    {"anchor", {{"start", 40}, {"end", 49}}},
                                    {"revision", 1},
                                    {"name", "Rae"},
                                    {"website", ""}});
    ASSERT_EQ(on_words.status, 200u) << on_words.raw.body();
    EXPECT_EQ(on_words.body["anchor"]["start"], 40);
    EXPECT_EQ(on_words.body["byOwner"], false);
    auto whole = comment(token, {{"text", "Good talk"}, {"revision", 1}, {"name", "Rae"}});
    EXPECT_EQ(whole.body["quote"], nullptr);
    auto reply =
        comment(token, {{"text", "Agreed"}, {"parentId", on_words.body["id"]}, {"name", "Sam"}});
    EXPECT_EQ(reply.body["parentId"], on_words.body["id"]);
    // The owner's reply carries their account's name and byOwner.
    auto answer = call("POST", "/v1/script-links/" + token + "/comments",
                       {{"text", "Thanks"}, {"parentId", whole.body["id"]}}, as(ann));
    EXPECT_EQ(answer.body["byOwner"], true);
    // The request sent no name; "Someone" is what sign_up() calls each account.
    EXPECT_EQ(answer.body["name"], "Someone");
    // A robot fills the hidden field: it hears success, and nothing is kept.
    auto robot =
        comment(token, {{"text", "Buy"}, {"revision", 1}, {"name", "R"}, {"website", "x"}});
    EXPECT_EQ(robot.status, 200u);
    EXPECT_EQ(robot.body, nullptr);
    // Four rows: the quote, the whole-script comment, Sam's reply and the owner's answer.
    EXPECT_EQ(stored(token), 4u);

    // An anchor in an older copy is kept as sent, however the text changed since.
    call("PUT", "/v1/script-links/" + token,
         {{"text", "# New\n\nAll new words."}, {"plainText", "New\n\nAll new words."}}, as(ann));
    // Positions 11 to 20 held "quick fox" in revision 1. The new plain text is only 19 characters
    // long, so checking the anchor against it would refuse the comment.
    auto old = comment(token, {{"text", "Hm"},
                               {"quote", "quick fox"},
                               {"anchor", {{"start", 11}, {"end", 20}}},
                               {"revision", 1},
                               {"name", "Rae"}});
    ASSERT_EQ(old.status, 200u) << old.raw.body();
    // The anchor carries its revision along, so the numbers stay tied to the copy they count in.
    EXPECT_EQ(old.body["anchor"], json({{"start", 11}, {"end", 20}, {"revision", 1}}));

    auto list = call("GET", "/v1/script-links/" + token + "/comments", nullptr, as(ann));
    EXPECT_EQ(list.body["comments"].size(), 5u);
    EXPECT_EQ(call("GET", "/v1/script-links/" + token + "/comments").status, 401u);
}

TEST_F(ScriptLinksTest, RefusalsStoreNothing) {
    std::string token = shared();
    std::string other = shared("Scripts/other.md");
    std::string top = comment(token, {{"text", "A"}, {"revision", 1}, {"name", "Rae"}}).body["id"];
    std::string reply =
        comment(token, {{"text", "B"}, {"parentId", top}, {"name", "Sam"}}).body["id"];
    std::string elsewhere =
        comment(other, {{"text", "C"}, {"revision", 1}, {"name", "Rae"}}).body["id"];
    // A right anchor for "quick fox", so the cases using it can fail only on their quote.
    const json anchor = {{"start", 11}, {"end", 20}};
    struct Case {
        const char* what;
        json body;
        unsigned status;
        const char* code;
    };
    // Each body breaks one rule and is otherwise in order. Shifted by one, 12 to 21 covers "uick
    // fox" and the line break; "rests." does start at 50, but 900 lies far beyond the text's 56
    // characters; revision 7 is ahead of the link's 1. The order of the cases doesn't matter, as
    // none of them may store anything.
    const std::vector<Case> cases = {
        {"long name",
         {{"text", "x"}, {"revision", 1}, {"name", std::string(61, 'n')}},
         400,
         "name_too_long"},
        {"blank name", {{"text", "x"}, {"revision", 1}, {"name", "  "}}, 400, "bad_name"},
        {"long comment",
         {{"text", std::string(2001, 'c')}, {"revision", 1}, {"name", "R"}},
         400,
         "comment_too_long"},
        {"blank comment", {{"text", "\n"}, {"revision", 1}, {"name", "R"}}, 400, "bad_comment"},
        {"long quote",
         {{"text", "x"},
          {"quote", std::string(301, 'q')},
          {"anchor", anchor},
          {"revision", 1},
          {"name", "R"}},
         400,
         "quote_too_long"},
        {"blank quote",
         {{"text", "x"}, {"quote", "   "}, {"anchor", anchor}, {"revision", 1}, {"name", "R"}},
         400,
         "bad_quote"},
        {"quote not at its anchor",
         {{"text", "x"},
          {"quote", "quick fox"},
          {"anchor", {{"start", 12}, {"end", 21}}},
          {"revision", 1},
          {"name", "R"}},
         400,
         "bad_quote"},
        {"anchor past the end",
         {{"text", "x"},
          {"quote", "rests."},
          {"anchor", {{"start", 50}, {"end", 900}}},
          {"revision", 1},
          {"name", "R"}},
         400,
         "bad_quote"},
        {"quote without anchor",
         {{"text", "x"}, {"quote", "fox"}, {"revision", 1}, {"name", "R"}},
         400,
         "bad_quote"},
        {"future revision", {{"text", "x"}, {"revision", 7}, {"name", "R"}}, 400, "bad_revision"},
        {"reply to a reply",
         {{"text", "x"}, {"parentId", reply}, {"name", "R"}},
         400,
         "reply_to_reply"},
        {"parent of another link",
         {{"text", "x"}, {"parentId", elsewhere}, {"name", "R"}},
         404,
         "not_found"},
    };
    // The loop runs on after a mismatch, so what tells the failing case. Beyond the code, each
    // refusal carries a message to show.
    for (const auto& c : cases) {
        auto a = comment(token, c.body);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.body["error"], c.code) << c.what;
        EXPECT_FALSE(a.body.value("message", "").empty()) << c.what;
    }
    EXPECT_EQ(stored(token), 2u);

    // A token of the wrong form is told apart from an unknown one: 400 here, 404 for a link that
    // is gone.
    auto malformed = comment("short!", {{"text", "x"}, {"revision", 1}, {"name", "R"}});
    EXPECT_EQ(malformed.status, 400u);
    EXPECT_EQ(malformed.body["error"], "bad_token");

    call("PUT", "/v1/script-links/" + token, {{"commentsOn", false}}, as(ann));
    // The same kind of body was accepted above, so only the switch can refuse it.
    auto off = comment(token, {{"text", "x"}, {"revision", 1}, {"name", "R"}});
    EXPECT_EQ(off.status, 403u);
    EXPECT_EQ(off.body["error"], "comments_off");
    EXPECT_EQ(stored(token), 2u);
}

TEST_F(ScriptLinksTest, OwnerResolvesAndDeletesWithReplies) {
    std::string token = shared();
    std::string base = "/v1/script-links/" + token + "/comments/";
    std::string top = comment(token, {{"text", "A"}, {"revision", 1}, {"name", "Rae"}}).body["id"];
    comment(token, {{"text", "B"}, {"parentId", top}, {"name", "Sam"}});
    std::string kept = comment(token, {{"text", "C"}, {"revision", 1}, {"name", "Rae"}}).body["id"];
    // The public page follows every change, however often it was read before.
    auto page = [&] { return call("GET", "/v1/script-links/" + token).body["comments"]; };
    // Gives "missing" when top isn't on the page, because null already means not resolved.
    // Wrapping it in json gives both returns one type, which the lambda's deduced return needs.
    auto resolved_at = [&] {
        for (const auto& c : page())
            if (c["id"] == top)
                return c["resolvedAt"];
        return json("missing");
    };
    EXPECT_EQ(page().size(), 3u);
    EXPECT_EQ(resolved_at(), nullptr);
    EXPECT_EQ(call("POST", base + top, {{"resolved", true}}).status, 401u);
    auto resolved = call("POST", base + top, {{"resolved", true}}, as(ann));
    // The service clock counts seconds and stands still, while script links keep milliseconds:
    // 1800000000 becomes 1800000000000.
    EXPECT_EQ(resolved.body["resolvedAt"], (start_time * 1000));
    EXPECT_EQ(resolved_at(), (start_time * 1000));
    auto reopened = call("POST", base + top, {{"resolved", false}}, as(ann));
    EXPECT_EQ(reopened.body["resolvedAt"], nullptr);
    EXPECT_EQ(call("DELETE", base + top, nullptr, as(ann)).status, 204u);
    // Three become one: the reply goes with its parent, the unrelated comment stays.
    EXPECT_EQ(page().size(), 1u);
    auto left = ScriptLinksStore(service->database()).comments(token);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, kept);
    EXPECT_EQ(call("DELETE", base + top, nullptr, as(ann)).status, 404u);
}

TEST_F(ScriptLinksTest, TakenDownLinksAnswerNothingPubliclyAndKeepReports) {
    std::string token = shared();
    auto reported = call("POST", "/v1/script-links/" + token + "/report",
                         {{"reason", "other"}, {"details", "spam"}});
    EXPECT_EQ(reported.status, 200u);
    // A reason the service doesn't accept is refused, and the count of one below shows it left no
    // report.
    EXPECT_EQ(call("POST", "/v1/script-links/" + token + "/report", {{"reason", "bad"}}).status,
              400u);
    ScriptLinksStore store(service->database());
    ASSERT_EQ(store.reports(token).size(), 1u);
    EXPECT_EQ(store.reports(token)[0].details, "spam");

    // Taken down straight in the store. The row stays, so the owner's lookup still lists the link
    // with the time, while page and comments answer 404.
    store.set_removed(token, start_time * 1000);
    EXPECT_EQ(call("GET", "/v1/script-links/" + token).status, 404u);
    EXPECT_EQ(comment(token, {{"text", "x"}, {"revision", 1}, {"name", "R"}}).status, 404u);
    auto found = call("GET", "/v1/script-links?scriptPath=Scripts%2Ftalk.md", nullptr, as(ann));
    EXPECT_EQ(found.body["links"][0]["removedAt"], start_time * 1000);
}

TEST_F(ScriptLinksTest, NoticesAtMostHourly) {
    std::string token = shared();
    comment(token, {{"text", "First"}, {"revision", 1}, {"name", "Rae"}});
    // No quiet time has begun yet, so this notice is out by the time the comment's request
    // returns.
    auto first = mails();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["to"], "ann@example.com");
    EXPECT_EQ(first[0]["subject"], "New comment on “Intro talk”");
    EXPECT_NE(first[0]["text"].get<std::string>().find("Rae commented on the whole script:\nFirst"),
              std::string::npos);

    // Within the hour: the second waits; the owner's own reply never counts.
    std::string second =
        comment(token, {{"text", "Second"}, {"revision", 1}, {"name", "Sam"}}).body["id"];
    call("POST", "/v1/script-links/" + token + "/comments",
         {{"text", "Mine"}, {"parentId", second}}, as(ann));
    // 3599 seconds is one short of the 3600 set in SetUp(). The page request that follows gives
    // the service its chance to send, and still nothing goes out.
    service->shift_clock(3599);
    call("GET", "/v1/script-links/" + token);
    EXPECT_EQ(mails().size(), 1u);

    // The hour is over: the next request's sweep sends the waiting one alone.
    service->shift_clock(1);
    call("GET", "/v1/script-links/" + token);
    auto all = mails();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& mail : all) {
        // Skips the first mail by comparing it whole, since the folder's order says nothing about
        // age.
        if (mail == first[0])
            continue;
        std::string text = mail["text"];
        EXPECT_NE(text.find("Second"), std::string::npos);
        EXPECT_EQ(text.find("First"), std::string::npos);
        EXPECT_EQ(text.find("Mine"), std::string::npos);
    }

    // Notices off: a comment waits for none, even hours later.
    call("PUT", "/v1/script-links/" + token, {{"emailComments", false}}, as(ann));
    // Twice the quiet time, so a missing mail can't be put down to waiting.
    service->shift_clock(7200);
    comment(token, {{"text", "Third"}, {"revision", 1}, {"name", "Rae"}});
    call("PUT", "/v1/script-links/" + token, {{"emailComments", true}}, as(ann));
    // Turning notices back on doesn't make up for Third, which came while they were off.
    call("GET", "/v1/script-links/" + token);
    EXPECT_EQ(mails().size(), 2u);
}

} // namespace
} // namespace cloud
