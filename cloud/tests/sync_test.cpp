// Library sync over the service's routes, in-process, on SQLite and PostgreSQL; "two processes"
// are two services sharing one database, objects folder and key.
#include "crypto.hpp"
#include "routes/sync.hpp"
#include "service_fixture.hpp"

#include <condition_variable>

namespace cloud {
namespace {

using testing::Answer;

// Hashes a string the way the commit route expects to see it named. Tests also pass it bytes other
// than those they uploaded, to claim a wrong hash.
std::string digest(const std::string& bytes) {
    return crypto::sha256_hex(bytes);
}

// A socket that only remembers what it was told.
class Recorder : public relay::Peer {
  public:
    Recorder() : relay::Peer("sync", false, false) {}
    // Copies the text out and wakes any waiter. The lock is shared with count() and wait_for(),
    // which the test's own thread calls while notices may still be coming in.
    void deliver(relay::Payload data, bool) override {
        std::lock_guard guard(lock_);
        heard_.push_back(*data);
        changed_.notify_all();
    }
    void close() override {}
    // Waits for a total since the recorder was made, not for `count` new notices, because heard_
    // is never trimmed. To wait for one more, pass the earlier count plus one. Answers false if
    // ten seconds pass first.
    bool wait_for(std::size_t count) {
        std::unique_lock guard(lock_);
        // The condition is checked before sleeping, so a notice delivered before the wait began
        // still counts and a spurious wake-up doesn't end it early.
        return changed_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return heard_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return heard_.size();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
};

// Runs each test once per database kind. An empty `url` stands for SQLite, and both adjust() and
// the tests that need two services branch on it. The request helpers go through `token`, so
// whoever it belongs to is the caller.
class SyncTest : public testing::ServiceFixture, public ::testing::WithParamInterface<const char*> {
  protected:
    // Starts the service itself instead of calling the base SetUp. `url` has to be set before
    // start(), since the callback from adjust() reads it when the configuration is made, and the
    // account needs a running service.
    void SetUp() override {
        if (std::string(GetParam()) == "postgresql")
            url = testing::fresh_postgres_url();
        start(adjust());
        token = sign_up("ann@example.com");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // half-prepared account.
        ASSERT_EQ(call("POST", "/v1/me/policy", nullptr, as(token)).status, 200u);
    }
    // The second service uses the first one's database and objects folder, so it is destroyed
    // before the base class takes those down.
    void TearDown() override {
        other.reset();
        ServiceFixture::TearDown();
    }

    // The callback holds `this` and reads `url` when it runs, while the quota is fixed when
    // adjust() is called. The default is 1 GiB. With an empty `url` the fixture's own database
    // setting stays as it is.
    std::function<void(Config&)> adjust(std::int64_t quota = 1 << 30) {
        return [this, quota](Config& c) {
            if (!url.empty())
                c.database = url;
            c.limits.storage_bytes = quota;
        };
    }

    // A second process on the same database, objects and key.
    Service& second() {
        // Made on first use and then kept until TearDown. It copies the configuration of the
        // running service, so start() must have come before.
        if (!other) {
            Config c = service->config();
            other = std::make_unique<Service>(c);
            // Each service has its own clock. A test that moves time has to move it on both, or
            // the two will disagree about what has expired.
            other->fix_clock(start_time);
        }
        return *other;
    }

    // Reads `token` at the time of the call, so swapping that field is enough to make all the
    // helpers act for another account.
    Answer on(Service& s, const std::string& method, const std::string& target, const json& body) {
        return call_on(s, method, target, body, as(token));
    }
    Answer sync(const std::string& method, const std::string& target, const json& body = nullptr) {
        return on(*service, method, target, body);
    }

    // Asks for an upload of `bytes` and sends them; answers the object id to commit.
    std::string upload(const std::string& path, const std::string& bytes, Service* s = nullptr) {
        Service& at = s ? *s : *service;
        // Size and hash are declared before any byte is sent. The bytes must differ from what the
        // path holds now, because for equal content the route answers "unchanged" and gives no
        // address to send to.
        Answer started = on(at, "POST", "/v1/sync/files",
                            {{"space", ""},
                             {"path", path},
                             {"size", bytes.size()},
                             {"hash", digest(bytes)},
                             {"contentType", "text/plain"}});
        EXPECT_EQ(started.status, 200u) << started.body.dump();
        EXPECT_FALSE(started.body.contains("unchanged"));
        // This local hides the fixture's `url`, which is the database's address.
        std::string url = started.body["upload"]["url"];
        put(at, url, bytes);
        return started.body["upload"]["id"];
    }

    // Sends a body in the steps a streamed request takes: the head opens the stream, the bytes are
    // written to it, and ending it gives the answer.
    void put(Service& s, const std::string& url, const std::string& bytes) {
        // Cuts scheme and host off the address, leaving the target from "/v1/" on. An address
        // without that text makes substr throw, which fails the test.
        Request head{http::verb::put, url.substr(url.find("/v1/")), 11};
        head.set(http::field::host, "127.0.0.1:8787");
        head.set(http::field::origin, "app://localhost");
        // The head carries no body, so the length has to be stated by hand.
        head.content_length(bytes.size());
        auto streamed = s.begin_stream(head, "127.0.0.1");
        // A fatal assertion leaves only this helper. upload() still goes on to return an id, and
        // the test is marked as failed.
        ASSERT_TRUE(streamed);
        s.stream_write(*streamed, bytes.data(), bytes.size());
        ASSERT_EQ(s.end_stream(*streamed).response.result_int(), 200u);
    }

    // `base` is the version the caller believes is current, with 0 for a path that has no live
    // file. The answer comes back unchecked, so that tests can look at refusals too.
    Answer commit(const std::string& path, const std::string& object, const std::string& bytes,
                  std::int64_t base, Service* s = nullptr) {
        return on(s ? *s : *service, "POST", "/v1/sync/commit",
                  {{"space", ""},
                   {"path", path},
                   {"base", base},
                   {"objectId", object},
                   {"hash", digest(bytes)},
                   {"modifiedAt", 1000},
                   {"device", "Linux computer"}});
    }

    // Uploads and commits; answers the file's {id, version}.
    json write(const std::string& path, const std::string& bytes, std::int64_t base) {
        // The upload is finished before commit() is entered, since it is one of its arguments. The
        // same limits apply: `base` must match the current version and the bytes must be new for
        // this path.
        Answer a = commit(path, upload(path, bytes), bytes, base);
        EXPECT_EQ(a.status, 200u) << a.body.dump();
        return a.body["file"];
    }

    // Answers what changed after the cursor, and "0" starts from the beginning. Cursors are
    // strings: passing feed["cursor"] here throws if the service ever answers a number.
    json changes(const std::string& after = "0") {
        Answer a = sync("GET", "/v1/sync/changes?space=&after=" + after);
        EXPECT_EQ(a.status, 200u) << a.body.dump();
        return a.body;
    }

    // Takes two steps: the signed-in route answers an address, then the bytes are fetched without
    // a token. The address must therefore be enough on its own.
    std::string downloaded(const std::string& id) {
        Answer a = sync("GET", "/v1/sync/files/" + id + "/download");
        EXPECT_EQ(a.status, 200u);
        std::string url = a.body["url"];
        Answer bytes = call("GET", url.substr(url.find("/v1/")));
        EXPECT_EQ(bytes.status, 200u);
        return bytes.raw.body();
    }

    // Built by hand because the session token comes back in a response header. The account must
    // exist already, with this same password.
    std::string sign_in(const std::string& email) {
        Request request{http::verb::post, "/api/auth/sign-in/email", 11};
        request.set(http::field::host, "127.0.0.1:8787");
        request.set("X-Velmora-Version", "0.1.16");
        request.set(http::field::content_type, "application/json");
        request.body() = json{{"email", email}, {"password", "password1"}}.dump();
        // Sets Content-Length from the body, so it has to follow the assignment above.
        request.prepare_payload();
        Response answer = service->handle(request, "127.0.0.1");
        EXPECT_EQ(answer.result_int(), 200u) << answer.body();
        return std::string(answer["set-auth-token"]);
    }

    // The PostgreSQL database's address, or empty when the test runs on SQLite.
    std::string url;
    std::string token;
    // Null until a test calls second().
    std::unique_ptr<Service> other;
};

TEST_P(SyncTest, VersionsGrowAndChangesPageInOrder) {
    json first = write("Scripts/a.txt", "one", 0);
    EXPECT_EQ(first["version"], 1);
    // Base 1 names the version just written, so this makes version 2 of the same file and keeps
    // its id.
    json second = write("Scripts/a.txt", "two", 1);
    EXPECT_EQ(second["id"], first["id"]);
    EXPECT_EQ(second["version"], 2);
    EXPECT_EQ(downloaded(first["id"]), "two");

    json feed = changes();
    ASSERT_EQ(feed["files"].size(), 1u); // one file, at its latest state
    EXPECT_EQ(feed["files"][0]["hash"], digest("two"));
    EXPECT_EQ(feed["files"][0]["device"], "Linux computer");
    EXPECT_FALSE(feed["more"]);
    // Reading on from the last cursor gives nothing until something else changes.
    EXPECT_TRUE(changes(feed["cursor"])["files"].empty());

    // Pages of 500: 501 files take two.
    for (int i = 0; i < 501; ++i)
        write("Scripts/many/" + std::to_string(i) + ".txt", std::to_string(i), 0);
    // Starting after the first file's cursor leaves exactly the 501 new files: 500 on this page
    // with "more" set, and the last one behind this page's own cursor.
    json page = changes(feed["cursor"]);
    EXPECT_EQ(page["files"].size(), 500u);
    EXPECT_TRUE(page["more"]);
    json rest = changes(page["cursor"]);
    EXPECT_EQ(rest["files"].size(), 1u);
    EXPECT_FALSE(rest["more"]);
    EXPECT_EQ(sync("GET", "/v1/sync/changes?space=&after=x").status, 400u);
}

TEST_P(SyncTest, CommitsAreRefusedByTheirCase) {
    // Leaves the path at version 2 with the bytes "two", which is the state the conflict answers
    // below must report.
    write("Scripts/a.txt", "one", 0);
    write("Scripts/a.txt", "two", 1);
    // `bytes` is what gets uploaded and `claimed` is what the commit says it uploaded. They differ
    // only in the row that tests the hash.
    struct Case {
        const char* what;
        std::string path;
        std::string bytes;
        std::string claimed; // the hash the commit names
        std::int64_t base;
        unsigned status;
        const char* code;
    };
    // Base 1 is refused because the file is at 2, base 0 because the path is taken, and base 3
    // because there is no file to be at 3. The last row sends "six" but names the hash of "sixty".
    const std::vector<Case> cases = {
        {"stale base", "Scripts/a.txt", "three", "three", 1, 409, "sync_conflict"},
        {"new path over a live file", "Scripts/a.txt", "four", "four", 0, 409, "sync_conflict"},
        {"base of a path with no file", "Scripts/none.txt", "five", "five", 3, 409,
         "sync_conflict"},
        {"bytes that aren't the hash", "Scripts/b.txt", "six", "sixty", 0, 400, "hash_mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The upload is accepted in every case, even for a path in conflict. The refusal comes
        // only at the commit.
        std::string object = upload(c.path, c.bytes);
        Answer a = on(*service, "POST", "/v1/sync/commit",
                      {{"space", ""},
                       {"path", c.path},
                       {"base", c.base},
                       {"objectId", object},
                       {"hash", digest(c.claimed)},
                       {"modifiedAt", 1},
                       {"device", "X"}});
        EXPECT_EQ(a.status, c.status) << a.body.dump();
        EXPECT_EQ(a.body["error"], c.code);
        // Only the rows on a.txt have a live file to report. The conflict answer carries it, so a
        // client learns the current version without asking again.
        if (c.path == "Scripts/a.txt") {
            EXPECT_EQ(a.body["current"]["version"], 2);
            EXPECT_EQ(a.body["current"]["hash"], digest("two"));
        }
    }
    // An upload commits once.
    std::string object = upload("Scripts/c.txt", "seven");
    EXPECT_EQ(commit("Scripts/c.txt", object, "seven", 0).status, 200u);
    // The second path is free, so the 404 can only come from the object, which the first commit
    // used up.
    EXPECT_EQ(commit("Scripts/c2.txt", object, "seven", 0).status, 404u);
}

TEST_P(SyncTest, UnchangedQuotaAndSpaces) {
    json file = write("Scripts/a.txt", "same", 0);
    // Equal content at the same path is answered with the existing file record, and nothing needs
    // sending.
    Answer same = sync("POST", "/v1/sync/files",
                       {{"space", ""}, {"path", "Scripts/a.txt"}, {"size", 4}, {"hash", digest("same")}});
    EXPECT_EQ(same.status, 200u);
    EXPECT_TRUE(same.body["unchanged"]);
    EXPECT_EQ(same.body["file"], file);

    Answer elsewhere = sync("POST", "/v1/sync/files",
                            {{"space", "org1"}, {"path", "Scripts/a.txt"}, {"size", 4}, {"hash", digest("x")}});
    EXPECT_EQ(elsewhere.status, 404u);
    EXPECT_EQ(elsewhere.body["error"], "no_space");
    EXPECT_EQ(sync("GET", "/v1/sync/changes?space=org1&after=0").body["error"], "no_space");

    // Restarts with room for 10 bytes, so 100 more can't fit. The token from before the restart is
    // still used, which works only if the service comes back on the same database.
    start(adjust(10));
    Answer full = sync("POST", "/v1/sync/files",
                       {{"space", ""}, {"path", "Scripts/b.txt"}, {"size", 100}, {"hash", digest("y")}});
    EXPECT_EQ(full.status, 403u);
    EXPECT_EQ(full.body["error"], "over_quota");
}

TEST_P(SyncTest, MovesDeletesAndRestores) {
    json a = write("Recordings/Video/a.mp4", "video", 0);
    json side = write("Recordings/Video/a.mp4.transcript.json", "{}", 0);
    write("Recordings/Video/taken.mp4", "other", 0);
    // Taken before the moves, so the next feed holds only what they changed.
    json cursor = changes()["cursor"];

    Answer moved = sync("POST", "/v1/sync/move",
                        {{"space", ""}, {"from", "Recordings/Video/a.mp4"}, {"to", "Recordings/Video/b.mp4"}});
    EXPECT_EQ(moved.status, 200u) << moved.body.dump();
    Answer folder = sync("POST", "/v1/sync/move",
                         {{"space", ""}, {"from", "Recordings/Video"}, {"to", "Recordings/Clips"}});
    // Counts the files under the folder: the renamed b.mp4, the transcript and taken.mp4.
    EXPECT_EQ(folder.body["moved"], 3);
    json feed = changes(cursor);
    // Keyed by id, so the check doesn't depend on the order of the feed. The first file went from
    // Video/a.mp4 to Video/b.mp4 and then to Clips/b.mp4.
    std::map<std::string, std::string> paths;
    for (const auto& f : feed["files"])
        paths[f["id"]] = f["path"];
    EXPECT_EQ(paths[a["id"]], "Recordings/Clips/b.mp4"); // the id stays
    EXPECT_EQ(sync("POST", "/v1/sync/move",
                   {{"space", ""}, {"from", "Recordings/Nothing.mp4"}, {"to", "Recordings/x.mp4"}})
                  .status,
              404u);
    EXPECT_EQ(sync("POST", "/v1/sync/move",
                   {{"space", ""}, {"from", "Recordings/Clips/b.mp4"}, {"to", "Recordings/Clips/taken.mp4"}})
                  .status,
              409u);

    json ids = json::array();
    for (int i = 0; i < 501; ++i)
        ids.push_back("x" + std::to_string(i));
    EXPECT_EQ(sync("POST", "/v1/sync/delete", {{"space", ""}, {"ids", ids}, {"why", "deleted"}}).status, 400u);
    // The text in "why" is stored with the file, and the feed gives it back as the value of
    // "deleted".
    Answer deleted = sync("POST", "/v1/sync/delete",
                          {{"space", ""}, {"ids", {a["id"], side["id"]}}, {"why", "kept local"}});
    EXPECT_EQ(deleted.body["deleted"], 2);
    // Deleted files stay in the feed as entries of their own, so that other devices hear of them.
    // Live files have no "deleted" field.
    json after = changes(feed["cursor"]);
    ASSERT_EQ(after["files"].size(), 2u);
    EXPECT_EQ(after["files"][0]["deleted"], "kept local");
    // The path is free again for a new file.
    write("Recordings/Clips/b.mp4", "new", 0);

    // Restored within 30 days (the path is taken now: restored beside it); not after.
    service->fix_clock(start_time + 29 * 24 * 3600);
    Answer restored = sync("POST", "/v1/sync/restore",
                           {{"space", ""}, {"id", a["id"]}, {"path", "Recordings/Clips/b (2).mp4"}});
    EXPECT_EQ(restored.status, 200u) << restored.body.dump();
    EXPECT_EQ(restored.body["file"]["path"], "Recordings/Clips/b (2).mp4");
    EXPECT_FALSE(restored.body["file"].contains("deleted"));
    // The old bytes must outlive the deletion, or the restored entry would have nothing to
    // download.
    EXPECT_EQ(downloaded(a["id"]), "video");
    // A restore never replaces a live file. This one fails and stays deleted, so the same id can
    // be tried again after the time limit.
    EXPECT_EQ(sync("POST", "/v1/sync/restore",
                   {{"space", ""}, {"id", side["id"]}, {"path", "Recordings/Clips/b.mp4"}})
                  .status,
              409u);
    service->fix_clock(start_time + 31 * 24 * 3600);
    // Signing in after the clock has moved gives a session that is valid at the new time. The path
    // below is free, so the 404 comes from the file's age.
    token = sign_in("ann@example.com"); // the first session has expired
    EXPECT_EQ(sync("POST", "/v1/sync/restore",
                   {{"space", ""}, {"id", side["id"]}, {"path", "Recordings/Clips/s.json"}})
                  .status,
              404u);
}

TEST_P(SyncTest, DownloadAddressesComeInBatchesOfLiveFilesTheCallerSees) {
    json a = write("Scripts/a.txt", "one", 0);
    json gone = write("Scripts/gone.txt", "gone", 0);
    json c = write("Scripts/c.txt", "first", 0);
    // Brings the file to version 2, to show that a batch answers the latest version and its bytes.
    c = write("Scripts/c.txt", "second", c["version"]);
    ASSERT_EQ(sync("POST", "/v1/sync/delete", {{"space", ""}, {"ids", {gone["id"]}}}).status, 200u);

    // Mixes live ids with a deleted one, an unknown one and a number. Those three are left out,
    // and the request as a whole still succeeds.
    Answer batch = sync("POST", "/v1/sync/downloads",
                        {{"space", ""}, {"ids", {a["id"], gone["id"], c["id"], "nope", 7}}});
    ASSERT_EQ(batch.status, 200u) << batch.body.dump();
    // Maps each id to its version and bytes, so the comparison also fails on an extra file and
    // ignores the order of the answer.
    std::map<std::string, std::pair<std::int64_t, std::string>> got;
    for (const auto& f : batch.body["files"]) {
        std::string url = f["url"];
        Answer bytes = call("GET", url.substr(url.find("/v1/")));
        EXPECT_EQ(bytes.status, 200u);
        got[f["id"]] = {f["version"].get<std::int64_t>(), bytes.raw.body()};
    }
    const std::map<std::string, std::pair<std::int64_t, std::string>> expected = {
        {a["id"], {1, "one"}}, {c["id"], {2, "second"}}};
    EXPECT_EQ(got, expected);

    json many = json::array();
    for (int i = 0; i < 501; ++i)
        many.push_back("x" + std::to_string(i));
    const struct {
        const char* name;
        json body;
        unsigned status;
    } cases[] = {
        {"too many at once", {{"space", ""}, {"ids", many}}, 400},
        {"no ids", {{"space", ""}}, 400},
        {"a space that isn't the caller's", {{"space", "org"}, {"ids", {a["id"]}}}, 404},
    };
    for (const auto& k : cases) {
        Answer r = sync("POST", "/v1/sync/downloads", k.body);
        EXPECT_EQ(r.status, k.status) << k.name << " " << r.body.dump();
    }
    // Another account asking for these ids in its own cloud gets none of them.
    std::string bob = sign_up("bob@example.com");
    // The empty space name means the caller's own cloud, so for this account the ids are merely
    // unknown: an empty list, not an error.
    Answer theirs = call("POST", "/v1/sync/downloads",
                         {{"space", ""}, {"ids", {a["id"], c["id"]}}}, as(bob));
    ASSERT_EQ(theirs.status, 200u) << theirs.body.dump();
    EXPECT_TRUE(theirs.body["files"].empty());
}

TEST_P(SyncTest, ChosenSpaceIsKept) {
    // Null means nothing was chosen yet, while "" is a real choice, the account's own cloud. The
    // two must not be treated alike.
    EXPECT_TRUE(sync("GET", "/v1/sync/space").body["space"].is_null());
    EXPECT_EQ(sync("PUT", "/v1/sync/space", {{"space", ""}}).status, 200u);
    EXPECT_EQ(sync("GET", "/v1/sync/space").body["space"], "");
    EXPECT_EQ(sync("PUT", "/v1/sync/space", {{"space", "org"}}).status, 404u);
}

TEST_P(SyncTest, RacingCommitsOnTwoProcessesOneWins) {
    if (url.empty())
        GTEST_SKIP() << "one process per SQLite database";
    write("Scripts/a.txt", "one", 0);
    // Created before the threads start, because second() builds the service on first use without a
    // lock.
    Service& b = second();
    // Both uploads finish before the race, so only the commits compete. Each names base 1, and
    // just one of them can turn it into version 2.
    std::string left = upload("Scripts/a.txt", "left");
    std::string right = upload("Scripts/a.txt", "right", &b);
    // Each thread writes its own answer, and they are read only after both joins, so no lock is
    // needed.
    Answer first, second_answer;
    std::thread t1([&] { first = commit("Scripts/a.txt", left, "left", 1); });
    std::thread t2([&] { second_answer = commit("Scripts/a.txt", right, "right", 1, &b); });
    t1.join();
    t2.join();
    std::vector<unsigned> statuses = {first.status, second_answer.status};
    // Either side may win, so the statuses are sorted before they are compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<unsigned>{200u, 409u}));
    const Answer& lost = first.status == 409 ? first : second_answer;
    EXPECT_EQ(lost.body["current"]["version"], 2);
}

TEST_P(SyncTest, LiveTicketsAreUsedOnceAndNoticesReachEveryProcess) {
    Answer ticket = sync("POST", "/v1/sync/live", nullptr);
    ASSERT_EQ(ticket.status, 200u);
    std::string address = ticket.body["url"];
    ASSERT_TRUE(address.starts_with("ws://127.0.0.1:8787/v1/sync/live/")) << address;
    std::string target = address.substr(address.find("/v1/"));
    // On SQLite this is the first service again, so the checks below still run, with one process
    // playing both parts.
    Service& b = url.empty() ? *service : second();
    // Redeemed on the other process; never twice.
    EXPECT_EQ(sync_live::redeem(b, target), user_id(token));
    EXPECT_FALSE(sync_live::redeem(*service, target));
    std::string late = sync("POST", "/v1/sync/live", nullptr).body["url"];
    // A ticket that was never redeemed is refused after 61 seconds, so here only its age can be
    // the reason.
    service->fix_clock(start_time + 61);
    if (&b != service.get())
        b.fix_clock(start_time + 61);
    EXPECT_FALSE(sync_live::redeem(b, late.substr(late.find("/v1/"))));
    service->fix_clock(start_time);
    if (&b != service.get())
        b.fix_clock(start_time);

    auto here = std::make_shared<Recorder>();
    auto there = std::make_shared<Recorder>();
    service->notices().join(user_id(token), here);
    b.notices().join(user_id(token), there);
    write("Scripts/a.txt", "one", 0);
    EXPECT_TRUE(here->wait_for(1));
    EXPECT_TRUE(there->wait_for(1));
    // Someone else's writes say nothing to these sockets.
    std::string bob = sign_up("bob@example.com");
    // From here to the swap back, `token` is bob's and the variable `bob` holds ann's, so the
    // helpers write to his cloud.
    std::swap(token, bob);
    ASSERT_EQ(sync("POST", "/v1/me/policy").status, 200u);
    std::size_t before = here->count();
    write("Scripts/b.txt", "bob's", 0);
    std::swap(token, bob);
    write("Scripts/c.txt", "ann's", 0); // a later notice: the earlier one for bob would come first
    EXPECT_TRUE(here->wait_for(before + 1));
    // A notice for bob's write would have made this one higher than expected.
    EXPECT_EQ(here->count(), before + 1);
    // Looks the user up through `token`, so it has to be ann's again by now.
    service->notices().leave(user_id(token), *here);
    b.notices().leave(user_id(token), *there);
}

// The last argument names each run after its database, so the tests end in /sqlite or /postgresql
// instead of a number.
INSTANTIATE_TEST_SUITE_P(Databases, SyncTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace cloud
