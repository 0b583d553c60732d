// Broadcasts over the service's routes, in-process: making one, its pieces through signed storage
// addresses, its end and its states; and which stream servers the relays may reach.
#include "broadcasts/relay_url.hpp"
#include "service_fixture.hpp"

#include <fstream>
#include <sstream>

namespace cloud {
namespace {

using testing::Answer;

// Drives the broadcast routes in-process as a signed-in account and checks both the answers and
// what lands in the storage folder. A piece takes two steps: a request for its number and size
// returns a signed address, and the bytes then go to that address. States depend on which pieces
// have arrived and on the service's clock, so the tests move that clock instead of waiting. The
// last test needs no service and calls the relay address checks directly.
class BroadcastsTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        // Lets the first test name a loopback stream server as a destination; the test of limits
        // starts the service again without this.
        start([](Config& c) { c.broadcasts.private_relay_hosts = true; });
        token = sign_up("ann@example.com");
    }

    Answer make(json body = {{"kind", "live"}, {"delayMinutes", 0}},
                const std::string& who = "") {
        // An empty name stands for the account made in SetUp, so only tests with a second account
        // pass one.
        return call("POST", "/v1/broadcasts", body, as(who.empty() ? token : who));
    }
    Answer get(const std::string& id) {
        return call("GET", "/v1/broadcasts/" + id, nullptr, as(token));
    }
    // Asks the route afresh each time, so the answer reflects the clock as it stands. An answer
    // without a state throws on the conversion to a string and fails the test.
    std::string state(const std::string& id) { return get(id).body["broadcast"]["state"]; }
    Answer ask(const std::string& id, std::int64_t seq, std::size_t bytes,
               const std::string& who = "") {
        return call("POST", "/v1/broadcasts/" + id + "/pieces", {{"seq", seq}, {"bytes", bytes}},
                    as(who.empty() ? token : who));
    }
    // Asks for the piece's address and sends it there.
    void send(const std::string& id, std::int64_t seq, const std::string& bytes) {
        Answer address = ask(id, seq, bytes.size());
        // ASSERT returns from this helper only, not from the calling test, and needs a function
        // returning void.
        ASSERT_EQ(address.status, 200u) << address.body;
        Answer sent = put_stream(address.body["url"], bytes);
        ASSERT_EQ(sent.status, 200u) << sent.raw.body();
    }
    // Pieces count from 0, so a last number of 2 promises three pieces and -1 promises none.
    Answer end(const std::string& id, std::int64_t last) {
        return call("POST", "/v1/broadcasts/" + id + "/end", {{"lastSeq", last}}, as(token));
    }
    // Reads the piece straight from the storage folder. A file that isn't there gives an empty
    // string, which can't equal the non-empty pieces the tests compare.
    std::string stored(const std::string& id, std::int64_t seq) {
        std::ifstream in(folder + "/objects/broadcasts/" + id + "/" + std::to_string(seq) + ".ts",
                         std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string token;
};

TEST_F(BroadcastsTest, PiecesGoUpInAnyOrderAndTheEndWaitsForTheLastOne) {
    // The address has spaces around it and a slash at its end, and is still accepted.
    Answer made = make({{"kind", "live"},
                        {"delayMinutes", 1},
                        {"destinations",
                         {{{"name", "Studio"}, {"url", " rtmp://127.0.0.1/live/ "}, {"key", "sekrit-key"}}}},
                        {"watch", {{"chatMode", "anyone"}, {"rewind", true}, {"access", "anyone"}}}});
    ASSERT_EQ(made.status, 200u) << made.body;
    const json b = made.body["broadcast"];
    std::string id = b["id"];
    EXPECT_EQ(b["state"], "waiting");
    EXPECT_EQ(b["input"], "ts");
    EXPECT_EQ(b["delayMinutes"], 1);
    EXPECT_TRUE(b["askedSeq"].is_null());
    EXPECT_TRUE(b["lastSeq"].is_null());
    // Compares the whole list, so a further member, such as the key or the address, would fail
    // here.
    EXPECT_EQ(b["destinations"], json::parse(R"([{"name":"Studio","state":"waiting","error":null}])"));
    const std::string watch = b["watchUrl"];
    EXPECT_TRUE(watch.starts_with("http://127.0.0.1:8787/w/")) << watch;
    EXPECT_TRUE(std::string(b["hostUrl"]).starts_with(watch + "?host=")) << b["hostUrl"];
    // The key is kept sealed, and no answer carries it or the server.
    std::ifstream db(folder + "/cloud.sqlite3", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(db)), {});
    EXPECT_EQ(raw.find("sekrit-key"), std::string::npos);
    EXPECT_EQ(get(id).raw.body().find("rtmp://"), std::string::npos);
    // A refresh doesn't hand out the host's address again.
    EXPECT_FALSE(get(id).body["broadcast"].contains("hostUrl"));
    EXPECT_EQ(get(id).body["broadcast"]["watchUrl"], watch);
    // Without destinations, the broadcast is over as soon as its last piece is in.
    made = make();
    id = made.body["broadcast"]["id"];

    // Piece 1 goes first on purpose: one arrived piece makes the broadcast live, even with piece 0
    // missing.
    send(id, 1, std::string(1000, 'b'));
    Answer live = get(id);
    EXPECT_EQ(live.body["broadcast"]["state"], "live");
    // The clock counts seconds and the answer milliseconds, hence the factor of 1000.
    EXPECT_EQ(live.body["broadcast"]["startedAt"], start_time * 1000);
    EXPECT_EQ(live.body["broadcast"]["askedSeq"], 1);
    ASSERT_EQ(end(id, 2).status, 200u);
    EXPECT_EQ(state(id), "live") << "pieces 0 and 2 are still to come";
    send(id, 2, std::string(3000, 'c'));
    send(id, 0, std::string(10, 'a'));
    // Moves the clock on before reading, so that the end time below can be told apart from the
    // time of reading.
    service->shift_clock(5);
    Answer over = get(id);
    EXPECT_EQ(over.body["broadcast"]["state"], "ended");
    EXPECT_EQ(over.body["broadcast"]["lastSeq"], 2);
    // Addresses were asked for in the order 1, 2, 0, so this is the highest number asked for, not
    // the latest.
    EXPECT_EQ(over.body["broadcast"]["askedSeq"], 2);
    // The end is when the last missing piece came in, five seconds before this reading.
    EXPECT_EQ(over.body["broadcast"]["endedAt"], start_time * 1000);
    EXPECT_EQ(stored(id, 0), std::string(10, 'a'));
    EXPECT_EQ(stored(id, 1), std::string(1000, 'b'));
    EXPECT_EQ(stored(id, 2), std::string(3000, 'c'));

    Answer after = ask(id, 3, 10);
    EXPECT_EQ(after.status, 409u);
    EXPECT_EQ(after.body["error"], "broadcast_over");
    Answer list = call("GET", "/v1/broadcasts", nullptr, as(token));
    ASSERT_EQ(list.body["broadcasts"].size(), 2u);
    // Both broadcasts were made at the same clock time, so either order passes.
    EXPECT_TRUE(list.body["broadcasts"][0]["id"] == id || list.body["broadcasts"][1]["id"] == id);
}

TEST_F(BroadcastsTest, PieceAddressesAndSendsThatAreRefused) {
    const std::string id = make().body["broadcast"]["id"];
    const std::string other = sign_up("bob@example.com");
    // Signed for piece 0 at exactly 100 bytes; the cases below send to this address or to altered
    // copies of it.
    const std::string url = ask(id, 0, 100).body["url"];
    struct Case {
        const char* what;
        // Held as a function so that each request runs in its turn in the loop, with any clock
        // change around it.
        std::function<Answer()> call;
        unsigned status;
        const char* code;
    };
    const Case cases[] = {
        {"someone else's broadcast", [&] { return ask(id, 0, 100, other); }, 404,
         "broadcast_not_found"},
        {"a negative number", [&] { return ask(id, -1, 100); }, 400, "bad_seq"},
        {"an empty piece", [&] { return ask(id, 0, 0); }, 400, "bad_piece_size"},
        {"more than 16 MiB", [&] { return ask(id, 0, 16 * 1024 * 1024 + 1); }, 400,
         "bad_piece_size"},
        {"bytes other than asked for", [&] { return put_stream(url, std::string(99, 'x')); },
         400, "bad_piece_size"},
        {"another piece's signature",
         [&] {
             // Works on a copy, because later cases still need the address as it was signed.
             std::string moved = url;
             moved.replace(moved.find("/0?"), 3, "/1?");
             return put_stream(moved, std::string(100, 'x'));
         },
         403, "bad_signature"},
        {"a size changed in the address",
         [&] {
             // The body grows to 101 bytes along with the address, so the sizes agree and only the
             // signature can be at fault.
             std::string moved = url;
             moved.replace(moved.find("bytes=100"), 9, "bytes=101");
             return put_stream(moved, std::string(101, 'x'));
         },
         403, "bad_signature"},
        {"an address past its hour",
         [&] {
             // One second more than 3600. The clock goes back afterwards, so the checks after the
             // loop run at the original time.
             service->shift_clock(3601);
             Answer a = put_stream(url, std::string(100, 'x'));
             service->shift_clock(-3601);
             return a;
         },
         403, "address_expired"},
    };
    for (const auto& c : cases) {
        Answer a = c.call();
        EXPECT_EQ(a.status, c.status) << c.what << " " << a.raw.body();
        // A missing error code reads as an empty string and shows up as a mismatch, not as an
        // exception.
        EXPECT_EQ(a.body.value("error", ""), c.code) << c.what;
    }
    // An address was handed out for piece 0 above, so asking alone doesn't start a broadcast.
    EXPECT_EQ(state(id), "waiting") << "nothing arrived";
    // After the end, numbers past the last are refused; the missing ones are still taken.
    ASSERT_EQ(end(id, 1).status, 200u);
    EXPECT_EQ(ask(id, 2, 10).body["error"], "after_last");
    send(id, 1, "x");
    // Piece 1 is the last, but piece 0 never came, so the broadcast can't be over yet.
    EXPECT_EQ(state(id), "live");
}

TEST_F(BroadcastsTest, StatesByDeletionTheEndAndSilence) {
    struct Case {
        const char* what;
        std::function<void(const std::string& id)> steps;
        const char* state;
    };
    // Deletion gives "cancelled" before the first piece and "ended" after it. Ending with -1 also
    // gives "ended", although nothing was sent.
    const Case cases[] = {
        {"deleted before any piece", [&](auto& id) { call("DELETE", "/v1/broadcasts/" + id, nullptr, as(token)); },
         "cancelled"},
        {"deleted while live",
         [&](auto& id) {
             send(id, 0, "x");
             call("DELETE", "/v1/broadcasts/" + id, nullptr, as(token));
         },
         "ended"},
        {"ended with no piece", [&](auto& id) { end(id, -1); }, "ended"},
        {"live and quiet for the configured time",
         [&](auto& id) {
             send(id, 0, "x");
             // Exactly 60 seconds of silence already ends it; the next case stops one second short
             // and stays live.
             service->shift_clock(60);
         },
         "ended"},
        {"live and quiet for less", [&](auto& id) {
             send(id, 0, "x");
             service->shift_clock(59);
         },
         "live"},
    };
    for (const auto& c : cases) {
        // Each case gets its own broadcast, so the clock shifts left by earlier cases don't count
        // towards its silence.
        const std::string id = make().body["broadcast"]["id"];
        c.steps(id);
        EXPECT_EQ(state(id), c.state) << c.what;
        // A broadcast that is over takes no more pieces.
        if (std::string(c.state) != "live") {
            EXPECT_EQ(ask(id, 5, 10).status, 409u) << c.what;
        }
    }
}

TEST_F(BroadcastsTest, HoursAndLimitsOfANewBroadcast) {
    // Starts the service again with tight limits; the token from SetUp must still work on it.
    start([](Config& c) {
        c.broadcasts.monthly_seconds = 100;
        c.broadcasts.destinations = 1;
        c.broadcasts.private_relay_hosts = false;
    });
    // Sets a known time, so the seconds counted below come out exact.
    service->fix_clock(start_time);
    Answer hours = call("GET", "/v1/broadcasts/hours", nullptr, as(token));
    EXPECT_EQ(hours.body, json::parse(R"({"available":true,"orgs":[],
        "own":{"leftSeconds":100,"destinations":1},"destinations":1})"));

    // Both servers have public addresses, so their number is the only reason to refuse them.
    const json two = {{{"name", "A"}, {"url", "rtmp://203.0.113.5/live"}, {"key", "k"}},
                      {{"name", "B"}, {"url", "rtmp://203.0.113.6/live"}, {"key", "k"}}};
    EXPECT_EQ(make({{"kind", "live"}, {"destinations", two}}).body["error"],
              "too_many_destinations");
    // One destination is within the limit, so this refusal comes from the loopback address.
    const json loopback = {{{"name", "A"}, {"url", "rtmp://127.0.0.1/live"}, {"key", "k"}}};
    EXPECT_EQ(make({{"kind", "live"}, {"destinations", loopback}}).body["error"], "bad_destination");
    EXPECT_EQ(make({{"kind", "video"}}).body["error"], "bad_start");
    // The account belongs to no organisation, as the empty list above shows.
    EXPECT_EQ(make({{"kind", "live"}, {"orgId", "o1"}}).status, 404u);
    EXPECT_EQ(make({{"kind", "live"}, {"input", "avi"}}).body["error"], "bad_input");

    // Streaming spends the month's time.
    const std::string id = make().body["broadcast"]["id"];
    send(id, 0, "x");
    service->shift_clock(40);
    // One piece followed by 40 quiet seconds costs 40 of the 100: time runs while the broadcast is
    // live, not per piece.
    EXPECT_EQ(call("GET", "/v1/broadcasts/hours", nullptr, as(token)).body["own"]["leftSeconds"], 60);
    service->shift_clock(10);
    // Sent at 50 seconds to break the silence. Without it the broadcast would end after 60 quiet
    // seconds, before using up its 100.
    send(id, 1, "x");
    // 40 + 10 + 50 makes 100 seconds, the whole allowance, with only 50 of them since the last
    // piece.
    service->shift_clock(50);
    Answer none = make();
    EXPECT_EQ(none.status, 403u);
    EXPECT_EQ(none.body["error"], "no_time_left");
}

TEST_F(BroadcastsTest, PastPagesNewestFirstAndTheirDeletion) {
    // Watch settings are what give a broadcast its page.
    const json watch = {{"chatMode", "anyone"}, {"access", "anyone"}};
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(make({{"kind", "live"}, {"watch", watch}}).body["broadcast"]["id"]);
        send(ids.back(), 0, "x");
        ASSERT_EQ(end(ids.back(), 0).status, 200u);
        // Spaces the broadcasts ten seconds apart, so that newest first has one right answer.
        service->shift_clock(10);
    }
    make({{"kind", "live"}, {"watch", watch}});                          // never started
    send(make({{"kind", "live"}}).body["broadcast"]["id"], 0, "x");       // no page
    const std::string running = make({{"kind", "live"}, {"watch", watch}}).body["broadcast"]["id"];
    send(running, 0, "x");                                                 // still live
    auto pages = [&] {
        std::vector<std::string> out;
        Answer a = call("GET", "/v1/broadcasts/pages", nullptr, as(token));
        // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(a.status, 200u) << a.raw.body();
        for (const auto& b : a.body["broadcasts"])
            out.push_back(b["id"]);
        return out;
    };
    EXPECT_EQ(pages(), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
    EXPECT_EQ(call("DELETE", "/v1/broadcasts/" + running + "/page", nullptr, as(token)).status, 409u);
    // Removes the middle page, so the check after it also shows that the other two keep their
    // order.
    EXPECT_EQ(call("DELETE", "/v1/broadcasts/" + ids[1] + "/page", nullptr, as(token)).status, 204u);
    EXPECT_EQ(pages(), (std::vector<std::string>{ids[2], ids[0]}));
    // The broadcast itself can still be read; its watch address is gone, and so are its stored
    // pieces.
    EXPECT_FALSE(get(ids[1]).body["broadcast"].contains("watchUrl"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/objects/broadcasts/" + ids[1]));
}

TEST(RelayUrl, OnlyPublicRtmpServers) {
    struct Case {
        const char* url;
        bool allowed;            // as the service runs
        bool allowed_in_tests;   // with private hosts allowed
    };
    // The private, loopback and link-local hosts depend on the setting. The last six are refused
    // either way: a wrong scheme, a user name, a space, a port above 65535 or no host.
    const Case cases[] = {
        {"rtmp://203.0.113.5/live/key", true, true},
        {"rtmps://203.0.113.5:443/live/key", true, true},
        {"RTMP://203.0.113.5/live", true, true},
        {"rtmp://127.0.0.1/live/key", false, true},
        {"rtmp://localhost/live/key", false, true},
        {"rtmp://10.1.2.3/live", false, true},
        {"rtmp://172.20.0.1/live", false, true},
        {"rtmp://192.168.1.1/live", false, true},
        {"rtmp://169.254.169.254/live", false, true},
        {"rtmp://0.0.0.0/live", false, true},
        {"rtmp://[::1]/live", false, true},
        {"rtmp://[::ffff:127.0.0.1]/live", false, true},
        {"rtmp://[fe80::1]/live", false, true},
        {"rtmp://[fd00::1]/live", false, true},
        {"http://203.0.113.5/live", false, false},
        {"file:///etc/passwd", false, false},
        {"rtmp://user@203.0.113.5/live", false, false},
        {"rtmp://203.0.113.5/live key", false, false},
        {"rtmp://203.0.113.5:99999/live", false, false},
        {"rtmp:///live", false, false},
    };
    for (const auto& c : cases) {
        // An empty result means the address may be used; otherwise it holds the message to show.
        EXPECT_EQ(!relay_url_problem(c.url, false), c.allowed) << c.url;
        EXPECT_EQ(!relay_url_problem(c.url, true), c.allowed_in_tests) << c.url;
    }
    EXPECT_EQ(*relay_url_problem("rtmp://10.0.0.1/x", false),
              "The stream server 10.0.0.1 isn't on the public internet.");
    // Only the part after the application name is masked, with eight letters becoming four stars.
    // An address that stops at the application name stays whole.
    EXPECT_EQ(masked_url("rtmp://203.0.113.5/live/abcdefgh"), "rtmp://203.0.113.5/live/****");
    EXPECT_EQ(masked_url("rtmp://203.0.113.5/live"), "rtmp://203.0.113.5/live");
}

} // namespace
} // namespace cloud
