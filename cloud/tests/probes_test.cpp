// Requests as hostile clients send them, in-process: each gets its error answer, the service
// goes on answering, and guessing, flooding or leaving the site stays out of reach.
#include "links_store.hpp"
#include "objects_store.hpp"
#include "service_fixture.hpp"

#include <atomic>
#include <fstream>
#include <sys/file.h>
#include <thread>

namespace cloud {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::Headers;

// Valid JSON at a chosen depth: nested(3) gives "[[[]]]". Because the brackets balance, a refusal
// of this text is about its depth and not its syntax.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

class ProbesTest : public testing::ServiceFixture {
  protected:
    // The service must be started before anything signs up or touches the store. Ann's address is
    // confirmed here because uploads and links are refused without that. Some tests call start()
    // again and go on using ann, so they rely on the account outliving a restart.
    void SetUp() override {
        start([](Config& c) { c.mail_outbox = c.data_dir + "/outbox"; });
        ann = sign_up("ann@example.com");
        ann_id = user_id(ann);
        service->store().set_email_verified(ann_id);
    }

    // A request with a body exactly as given, from `remote`.
    Answer raw(const std::string& method, const std::string& target, const std::string& body,
               const Headers& headers = {}, const std::string& remote = "127.0.0.1") {
        Request request{http::string_to_verb(method), target, 11};
        request.set(http::field::host, "127.0.0.1:8787");
        request.set(http::field::content_type, "application/json");
        // Given headers are set after the defaults, and set() replaces a field of the same name,
        // so a test can send its own Host or Content-Type through this loop.
        for (const auto& [name, value] : headers)
            request.set(name, value);
        request.body() = body;
        // Works out Content-Length from the body, so it has to follow the assignment of the body.
        request.prepare_payload();
        Answer a;
        a.raw = service->handle(request, remote);
        a.status = a.raw.result_int();
        // With exceptions switched off in parse(), a malformed JSON answer gives a discarded value
        // instead of ending the test. An answer of another type leaves a.body as it was made.
        if (a.header("Content-Type") == "application/json")
            a.body = json::parse(a.raw.body(), nullptr, false);
        return a;
    }

    // A stored object of Ann's with `bytes`, recorded as uploads record them.
    std::string store_object(const std::string& key, const std::string& bytes,
                             const std::string& type) {
        // The bytes go in first because the record needs the id that put() returns. The key is the
        // name under which a link's media is looked up, so it must match an entry in the manifest.
        std::string id = service->objects().put(bytes);
        ObjectsStore(service->database(), service->objects())
            .add_object({id, ann_id, "", key, static_cast<std::int64_t>(bytes.size()), type, "",
                         start_time});
        return id;
    }

    // A link of Ann's whose manifest holds `manifest`.
    std::string make_link(const std::string& manifest) {
        // Writes the link straight into the store, past the checks of POST /v1/links, so a test
        // can have a link over a manifest which that route refuses. The token is part of the
        // manifest's key, which keeps the keys of several links apart.
        Link link;
        link.token = crypto::random_token(24);
        link.user_id = ann_id;
        link.manifest_object_id =
            store_object("m-" + link.token + ".json", manifest, "application/json");
        // The link takes start_time times 1000 while the object's record takes it unscaled, so the
        // two times can't be compared directly.
        link.created_at = start_time * 1000;
        LinksStore(service->database()).create(link);
        return link.token;
    }

    bool serving() { return call("GET", "/health").status == 200; }

    std::string ann, ann_id;
};

TEST_F(ProbesTest, JsonNestedPastTheLimitIsRefusedWhereverItEnters) {
    std::string token = make_link(R"({"media":["a.mp4"]})");
    const std::string deep = nested(100'000);
    struct Probe {
        const char* method;
        std::string path;
        std::string body;
        unsigned status;
    };
    // The depths run from 400 to 100,000, and the deep value sits in a different field or route
    // from row to row. The row with 5000 brackets inside a string expects 200, so a check that
    // merely counted brackets would fail here.
    const std::vector<Probe> probes = {
        {"PUT", "/v1/links/" + token + "/sites", R"({"sites":)" + deep + "}", 400},
        {"PUT", "/v1/links/" + token + "/sites", R"({"sites":[)" + nested(600) + "]}", 400},
        {"POST", "/api/auth/sign-in/email", R"({"email":)" + deep + "}", 400},
        {"POST", "/v1/links/" + token + "/comments", R"({"name":"x","text":)" + deep + "}", 400},
        {"POST", "/v1/crash-reports", R"({"reports":)" + nested(20'000) + "}", 400},
        {"PUT", "/v1/me/picture", R"({"picture":)" + deep + "}", 400},
        // Brackets inside strings aren't nesting.
        {"PUT", "/v1/links/" + token + "/sites",
         R"({"sites":["example.com"],"note":")" + std::string(5000, '[') + "\"}", 200},
        // A site that isn't text is named without repeating the value.
        {"PUT", "/v1/links/" + token + "/sites", R"({"sites":[)" + nested(400) + "]}", 400},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(std::string(p.method) + " " + p.path + " " + p.body.substr(0, 40));
        Answer a = raw(p.method, p.path, p.body, as(ann));
        EXPECT_EQ(a.status, p.status) << a.raw.body();
        // An answer that echoed its input would break this bound: even nested(600) is 1200
        // characters long.
        EXPECT_LT(a.raw.body().size(), 1000u);
        EXPECT_TRUE(serving());
    }

    // A manifest stored with a deep value: the link can't be made over it, and a link that
    // already shows it serves its bytes and none of its media, every time.
    std::string deep_manifest = R"({"media":["a.mp4"],"x":)" + nested(1'000'000) + "}";
    std::string object = store_object("deep.json", deep_manifest, "application/json");
    // The object exists and belongs to Ann, and its media list is well formed, so what is left to
    // refuse is the deep value under "x".
    EXPECT_EQ(raw("POST", "/v1/links", json{{"manifestObjectId", object}}.dump(), as(ann)).status,
              400u);
    std::string stored = make_link(deep_manifest);
    // The restart at the end of each round makes the second round read the stored manifest in a
    // fresh service, where nothing remembered from the first can help. It also means the last
    // serving() check is made on a restarted service.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(call("GET", "/v1/links/" + stored + "/manifest").status, 200u);
        EXPECT_EQ(call("GET", "/v1/links/" + stored + "/media/a.mp4").status, 404u);
        start([](Config& c) { c.mail_outbox = c.data_dir + "/outbox"; });
    }
    EXPECT_TRUE(serving());
}

TEST_F(ProbesTest, SmallFaultsAnswerWithTheirErrorNot500) {
    struct Probe {
        const char* method;
        std::string path;
        json body;
        unsigned status;
    };
    // The first picture has a comma but no base64 mark, the second has the mark but no comma, and
    // the third has both with nothing after the comma. The line break in the upload's content type
    // would begin a new header line if it were sent back as it stands.
    const std::vector<Probe> probes = {
        {"PUT", "/v1/me/picture", {{"picture", "data:,x"}}, 400},
        {"PUT", "/v1/me/picture", {{"picture", "data:;base64"}}, 400},
        {"PUT", "/v1/me/picture", {{"picture", "data:x;base64,"}}, 400},
        {"POST", "/v1/uploads",
         {{"name", "a.mp4"}, {"size", 1}, {"contentType", "video/mp4\r\nSet-Cookie: x=1"}}, 400},
    };
    // Posted before the upload probe, as in the other upload tests, so that the content type is
    // what remains to be refused.
    call("POST", "/v1/me/policy", json::object(), as(ann));
    for (const auto& p : probes) {
        SCOPED_TRACE(std::string(p.method) + " " + p.path + " " + p.body.dump());
        EXPECT_EQ(call(p.method, p.path, p.body, as(ann)).status, p.status);
    }
}

TEST_F(ProbesTest, UploadsAndLinksNeedAConfirmedAddress) {
    std::string bob = sign_up("bob@example.com");
    call("POST", "/v1/me/policy", json::object(), as(bob));
    // Bob and Ann send the same upload after the same policy call. Bob gets 403 and Ann 200, so
    // the confirmed address is what sets them apart.
    Answer upload = call("POST", "/v1/uploads", {{"name", "a.mp4"}, {"size", 1}}, as(bob));
    EXPECT_EQ(upload.status, 403u);
    EXPECT_EQ(upload.body["error"], "email_not_confirmed");
    // No object has been stored in this test, so getting this error shows that the address is
    // judged ahead of the manifest id.
    EXPECT_EQ(call("POST", "/v1/links", {{"manifestObjectId", "0"}}, as(bob)).body["error"],
              "email_not_confirmed");
    call("POST", "/v1/me/policy", json::object(), as(ann));
    EXPECT_EQ(call("POST", "/v1/uploads", {{"name", "a.mp4"}, {"size", 1}}, as(ann)).status,
              200u);
}

TEST_F(ProbesTest, StoredObjectsOnlyPlayInlineWhenTheViewerPlaysThem) {
    struct Row {
        const char* type;
        bool inline_play;
    };
    const std::vector<Row> rows = {
        {"video/mp4", true},  {"audio/mpeg", true},       {"image/jpeg", true},
        {"text/vtt", true},   {"text/html", false},       {"image/svg+xml", false},
        {"text/plain", false}, {"application/javascript", false},
    };
    // The manifest names f0 to f7 before those objects exist. Each is stored under its name in the
    // loop below, just before it is asked for.
    json media = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i)
        media.push_back("f" + std::to_string(i));
    std::string token = make_link(json{{"media", media}}.dump());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].type);
        // Each row stores the same HTML bytes, so the outcome depends on the recorded type and not
        // on the content.
        store_object("f" + std::to_string(i), "<html><form></form></html>", rows[i].type);
        Answer a = call("GET", "/v1/links/" + token + "/media/f" + std::to_string(i));
        ASSERT_EQ(a.status, 200u);
        EXPECT_NE(a.header("Content-Security-Policy").find("sandbox"), std::string::npos);
        // An absent Content-Disposition means the browser may show the file in place. For
        // text/html the header must be there, and the type becomes application/octet-stream, so
        // the page is downloaded instead of rendered. The sandbox policy is expected in both
        // cases.
        EXPECT_EQ(a.header("Content-Disposition").empty(), rows[i].inline_play);
        EXPECT_EQ(a.header("Content-Type"),
                  rows[i].inline_play ? rows[i].type : "application/octet-stream");
    }
}

TEST_F(ProbesTest, AccessCodesAndMailedCodesCantBeGuessedInBulk) {
    std::string token = make_link(R"({"media":[]})");
    call("PUT", "/v1/links/" + token + "/access", {{"access", "invited"}}, as(ann));
    ASSERT_EQ(call("POST", "/v1/links/" + token + "/codes", {{"code", "4711"}}, as(ann)).status,
              200u);
    const std::string pass = "/v1/links/" + token + "/pass";
    // Goes through raw() because the sender's address matters here; no sign-in is sent.
    auto try_code = [&](const std::string& code, const std::string& remote) {
        return raw("POST", pass, json{{"accessCode", code}}.dump(), {}, remote).status;
    };

    // From one address: refused after a few tries, the right code too.
    std::map<unsigned, int> from_one;
    // The loop ends at the tenth 429, so 10,000 is just a ceiling. Codes 1000 to 1029 are judged
    // wrong and 1030 to 1039 are refused unjudged, 40 tries in all, which stops well short of the
    // real code 4711.
    for (int i = 0; i < 10'000 && from_one[429] < 10; ++i)
        ++from_one[try_code(std::to_string(1000 + i), "203.0.113.1")];
    EXPECT_EQ(from_one[403], 30);
    EXPECT_EQ(from_one[429], 10);
    EXPECT_EQ(try_code("4711", "203.0.113.1"), 429u);

    // From many addresses: the link's own count stops them.
    std::map<unsigned, int> from_many;
    // These 180 tries come from 180 different addresses, since i stays below 250, so the limit of
    // 30 for one address can't be what stops them.
    for (int i = 0; i < 10'000 && from_many[429] < 10; ++i)
        ++from_many[try_code(std::to_string(2000 + i), "198.51.100." + std::to_string(i % 250))];
    // The link allows 200 wrong tries, and the 30 judged above already count towards them. The 11
    // tries answered 429 don't count, or fewer than 170 would be left.
    EXPECT_EQ(from_many[403], 200 - 30);
    EXPECT_EQ(from_many[429], 10);
    // An hour later the owner's viewers get in again.
    service->shift_clock(3600);
    EXPECT_EQ(try_code("4711", "192.0.2.7"), 200u);

    // 41 tries at once at one mailed code: no more than five are judged.
    LinksStore(service->database()).add_invite(token, "viewer@example.com", "owner", 0);
    // An email without a code asks for one to be mailed, which gives the threads below a code to
    // guess at.
    ASSERT_EQ(call("POST", pass, {{"email", "viewer@example.com"}}).status, 200u);
    std::atomic<int> judged{0}, passed{0};
    std::vector<std::thread> tries;
    // Each thread captures i by value because the loop goes on changing it. The counters are
    // shared by reference and are therefore atomic.
    for (int i = 0; i < 41; ++i)
        tries.emplace_back([&, i] {
            Answer a = raw("POST", pass,
                           json{{"email", "viewer@example.com"},
                                {"code", "wrong-" + std::to_string(i)}}
                               .dump());
            // Only a wrong-code answer counts as judged. A try turned away for another reason adds
            // to neither counter.
            if (a.status == 200)
                ++passed;
            else if (a.body.value("error", "") == "INVALID_OTP")
                ++judged;
        });
    // Every thread must be joined before the counters are read and before the vector is destroyed.
    for (auto& t : tries)
        t.join();
    EXPECT_LE(judged + passed, 5);
    EXPECT_EQ(passed, 0);
}

TEST_F(ProbesTest, OneAddressCantFloodCommentsViewsReportsOrCrashReports) {
    // Limits of five let eight requests cross them. The restart comes before make_link so that the
    // link is made in the service under test.
    start([](Config& c) {
        c.mail_outbox = c.data_dir + "/outbox";
        c.limits.posts_per_address_minute = 5;
        c.limits.views_per_address_minute = 5;
        c.limits.crash_reports_kept = 7;
    });
    std::string token = make_link(R"({"media":[]})");
    json report = {{"kind", "error"}, {"type", "TypeError"}, {"message", "x"},
                   {"frames", json::array()}, {"version", "0.1.16"}, {"platform", "linux"},
                   {"at", 1}, {"count", 1}};
    struct Flood {
        const char* what;
        std::string path;
        json body;
    };
    const std::vector<Flood> floods = {
        {"comments", "/v1/links/" + token + "/comments", {{"name", "Bo"}, {"text", "hi"}}},
        {"views", "/v1/links/" + token + "/views",
         {{"kind", "video"}, {"source", "link"}, {"device", "computer"}}},
        {"reports", "/v1/links/" + token + "/report", {{"reason", "other"}}},
        {"crash reports", "/v1/crash-reports", {{"reports", json::array({report, report})}}},
    };
    // One address sends all four floods and the clock isn't moved in between. Five accepted each
    // time therefore also means that the counts are kept apart by kind.
    for (const auto& f : floods) {
        SCOPED_TRACE(f.what);
        std::map<unsigned, int> answers;
        for (int i = 0; i < 8; ++i)
            ++answers[raw("POST", f.path, f.body.dump(), {}, "203.0.113.9").status];
        EXPECT_EQ(answers[200], 5);
        EXPECT_EQ(answers[429], 3);
        // A second address gets through at once, so the refusals above belong to the sender and
        // not to the link or the route.
        EXPECT_EQ(raw("POST", f.path, f.body.dump(), {}, "203.0.113.10").status, 200u);
    }
    // Past the kept number the oldest crash reports make room: 12 sent, 7 kept.
    auto kept = service->database().query("SELECT COUNT(*) AS n FROM crash_reports", {});
    // Six posts were accepted, five from the first address and one from the second, with two
    // reports in each: 12. Seven is odd, so the trimming can't work by whole posts.
    EXPECT_EQ(kept.front().integer("n"), 7);
}

TEST_F(ProbesTest, ReturnAddressesHostsAndCrossSiteSignInsStayOnTheSite) {
    Provider google{"google", "https://accounts.example/authorize",
                    "https://accounts.example/token", "https://accounts.example/userinfo",
                    "client", "secret"};
    start([&](Config& c) {
        c.mail_outbox = c.data_dir + "/outbox";
        c.providers = {google};
    });
    // Each callback starts with a slash and so passes for a local path. Browsers drop tabs and
    // newlines from addresses and read a backslash as a slash, so "/\t/evil.example/" turns into
    // "//evil.example/", which leads to another host.
    for (const char* callback : {"/\t/evil.example/", "/\n/evil.example/", "/ /evil.example",
                                 "/\x0b/evil.example", "/x\\..\\evil", "/\x7f/evil.example"}) {
        SCOPED_TRACE(callback);
        for (const char* field : {"callbackURL", "errorCallbackURL"})
            EXPECT_EQ(call("POST", "/api/auth/sign-in/social",
                           {{"provider", "google"}, {field, callback}})
                          .status,
                      400u);
    }

    // A forged Host makes no address: not the provider's return, not a part address.
    Headers forged = {{"Host", "evil.example"}};
    Answer start_at_evil = call("POST", "/api/auth/sign-in/social", {{"provider", "google"}}, forged);
    EXPECT_EQ(start_at_evil.status, 400u);
    // The refusal mustn't repeat the forged name either.
    EXPECT_EQ(start_at_evil.raw.body().find("evil.example"), std::string::npos);
    call("POST", "/v1/me/policy", json::object(), as(ann));
    Headers ann_forged = as(ann);
    ann_forged.emplace_back("Host", "evil.example");
    EXPECT_EQ(call("POST", "/v1/uploads", {{"name", "a"}, {"size", 1}}, ann_forged).status, 400u);
    // The refused upload must leave no row behind, so a 400 sent after recording it would fail
    // here.
    EXPECT_EQ(service->database().query("SELECT id FROM uploads", {}).size(), 0u);
    // With a public origin, every address starts with it whatever the Host.
    start([&](Config& c) {
        c.mail_outbox = c.data_dir + "/outbox";
        c.providers = {google};
        c.public_origin = "https://velmora.example";
    });
    // The same forged request that got 400 above now succeeds, because the configured origin takes
    // the place of the Host.
    Answer public_start = call("POST", "/api/auth/sign-in/social", {{"provider", "google"}}, forged);
    ASSERT_EQ(public_start.status, 200u);
    std::string url = public_start.body["url"];
    EXPECT_NE(url.find("redirect_uri=https%3A%2F%2Fvelmora.example%2Fapi"), std::string::npos);
    start([&](Config& c) {
        c.mail_outbox = c.data_dir + "/outbox";
        c.providers = {google};
    });

    // Sign-in and sign-up answered with a cookie come only from the service's own pages.
    json credentials = {{"email", "ann@example.com"}, {"password", "password1"}};
    json new_account = {{"name", "Eve"}, {"email", "eve@example.com"}, {"password", "password1"}};
    struct Try {
        const char* path;
        json body;
        Headers headers;
        unsigned status;
        bool cookie;
    };
    // The credentials are right in each sign-in, so a 403 is about where the request comes from. A
    // missing Origin is refused like a foreign one. The text/plain row is a request that a page
    // elsewhere can send without a preflight. The app's origin may sign in but gets no cookie.
    const std::vector<Try> tries = {
        {"/api/auth/sign-in/email", credentials,
         {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}}, 403, false},
        {"/api/auth/sign-in/email", credentials, {}, 403, false},
        {"/api/auth/sign-up/email", new_account, {{"Origin", "https://evil.example"}}, 403, false},
        {"/api/auth/sign-in/email", credentials, {{"Origin", "http://127.0.0.1:8787"}}, 200, true},
        {"/api/auth/sign-in/email", credentials, {{"Origin", "app://localhost"}}, 200, false},
    };
    for (const auto& t : tries) {
        SCOPED_TRACE(std::string(t.path) + " " + (t.headers.empty() ? "" : t.headers[0].second));
        Answer a = raw("POST", t.path, t.body.dump(), t.headers);
        EXPECT_EQ(a.status, t.status) << a.raw.body();
        // Checked in both directions: a refused try or the app's sign-in that set the session
        // cookie would fail too.
        EXPECT_EQ(a.header("Set-Cookie").starts_with("velmora_session="), t.cookie);
    }
    // The refused sign-up must not have made the account before it was turned away.
    EXPECT_FALSE(service->store().user_by_email("eve@example.com"));
}

TEST_F(ProbesTest, ACrashMidCompleteLeavesTheObjectWholeOrTheUploadToRetry) {
    // Synced under its ".part" name and recorded, but not yet in place: put in place on start.
    Objects::Writer recorded(service->objects());
    recorded.write("whole", 5);
    // Stops between syncing and putting in place, the point at which the record below says the
    // object exists while its file still has the ".part" name.
    recorded.sync();
    ObjectsStore(service->database(), service->objects())
        .add_object({recorded.id(), ann_id, "", "a.mp4", 5, "video/mp4", "", start_time});
    std::string recorded_part = *service->objects().path_of(recorded.id()) + ".part";
    // Left without a record: removed. Still being written (its writer alive): left alone.
    Objects::Writer orphan(service->objects());
    orphan.write("half", 4);
    std::string orphan_part = *service->objects().path_of(orphan.id()) + ".part";
    // Made by hand with no writer behind it, so nothing holds a lock on it, and its random upload
    // id belongs to no recorded upload.
    std::string upload_part = folder + "/objects/uploads/" + crypto::random_id() + "/1.x.part";
    fs::create_directories(fs::path(upload_part).parent_path());
    std::ofstream(upload_part) << "part";
    // Stays in scope to the end of the test, so its lock is still held while recover() runs.
    Objects::Writer live(service->objects());
    std::string live_part = *service->objects().path_of(live.id()) + ".part";

    // The crashed process's locks are gone; the living writer's stays.
    auto drop_lock = [](const std::string& path) {
        // flock belongs to the open file: reopening the same path and locking works only
        // once the holder is gone, so the test hands these files over to fresh copies.
        fs::copy_file(path, path + ".copy");
        // The copy is a new file that nobody has locked. The removed one lives on without a name
        // while its writer keeps it open, and takes its lock with it.
        fs::remove(path);
        fs::rename(path + ".copy", path);
    };
    drop_lock(recorded_part);
    drop_lock(orphan_part);
    // The callback tells recover() whether an id has a record: with one, an unlocked part file is
    // put in place; without one, it is removed. The live writer's id has no record either, so its
    // lock alone keeps its file.
    service->objects().recover([&](const std::string& id) {
        return ObjectsStore(service->database(), service->objects()).find_object(id).has_value();
    });
    // Reads from the final path without ".part", so this checks both that the file was moved there
    // and that its five bytes are complete.
    std::ifstream whole(*service->objects().path_of(recorded.id()));
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "whole");
    EXPECT_FALSE(fs::exists(recorded_part));
    EXPECT_FALSE(fs::exists(orphan_part));
    EXPECT_FALSE(fs::exists(upload_part));
    EXPECT_TRUE(fs::exists(live_part));
}

} // namespace
} // namespace cloud
