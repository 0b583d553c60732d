// A broadcast's watch page through the service's routes, in-process: the times read from pieces,
// the HLS playlist at different moments, who gets a pass and what a pass opens, and the chat's
// rules as the server applies them.
#include "broadcasts/chat.hpp"
#include "broadcasts/ts_times.hpp"
#include "broadcasts/watch.hpp"
#include "orgs_store.hpp"
#include "routes/links_common.hpp"
#include "service_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

namespace cloud {
namespace {

using testing::Answer;
namespace fs = std::filesystem;

// A TS packet on `pid` that starts a PES of `stream_id` with presentation time `pts`.
std::string pes_packet(int pid, unsigned stream_id, std::int64_t pts) {
    // The 188 bytes start as 0xFF and 18 get overwritten: a 4-byte TS header, then 14 bytes of PES
    // header. The 0xFF left after them stands for the frame's data.
    std::string p(188, '\xFF');
    // 0x40 marks the start of a payload unit, and the low five bits beside it take the top of the
    // 13-bit pid, so a pid must stay at or below 0x1FFF. Pid 0x100 gives the bytes 47 41 00 10;
    // the last one says there is a payload and no adaptation field.
    const unsigned char head[] = {0x47, static_cast<unsigned char>(0x40 | (pid >> 8)),
                                  static_cast<unsigned char>(pid & 0xFF), 0x10};
    std::copy(std::begin(head), std::end(head), p.begin());
    // The second 0x80 announces a PTS alone, and the 5 counts the bytes it fills. The 33 bits are
    // split 3, 8, 7, 8 and 7, with a marker bit set at the end of the first, third and fifth byte.
    // For pts 90000 the five bytes are 21 00 05 BF 21.
    const unsigned char pes[] = {0,
                                 0,
                                 1,
                                 static_cast<unsigned char>(stream_id),
                                 0,
                                 0,
                                 0x80,
                                 0x80,
                                 5,
                                 static_cast<unsigned char>(0x21 | ((pts >> 29) & 0x0E)),
                                 static_cast<unsigned char>(pts >> 22),
                                 static_cast<unsigned char>(0x01 | ((pts >> 14) & 0xFE)),
                                 static_cast<unsigned char>(pts >> 7),
                                 static_cast<unsigned char>(0x01 | ((pts << 1) & 0xFE))};
    std::copy(std::begin(pes), std::end(pes), p.begin() + 4);
    return p;
}

// A piece of `frames` video frames 3,000 ticks apart from `first`, with audio beside them.
std::string piece(std::int64_t first, int frames) {
    // At 90,000 ticks a second, 3,000 ticks are one frame at 30 frames a second, so 60 frames make
    // a two-second piece. The next piece follows on without a gap when its `first` is 180,000
    // ticks later.
    std::string out;
    for (int i = 0; i < frames; ++i) {
        // A PTS has 33 bits, so times past 2^33 start again at 0, as they do in a real stream.
        // With `first` 6,000 ticks short of the wrap, the four frames carry 2^33 - 6000, 2^33 -
        // 3000, 0 and 3000.
        out += pes_packet(0x100, 0xE0, (first + i * 3000) % (std::int64_t{1} << 33));
        out += pes_packet(0x101, 0xC0, (first + i * 3000 + 500) % (std::int64_t{1} << 33));
    }
    return out;
}

// Each case feeds whole packets to `ts_times` and compares the first time, the last time and the
// step between frames; input without any readable time must give nullopt rather than zeros.
TEST(TsTimes, ReadsTheMainStreamsTimes) {
    const std::int64_t wrap = std::int64_t{1} << 33;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<TsTimes> want;
    };
    std::string audio_only;
    // 1,920 ticks are one AAC frame of 1,024 samples at 48 kHz: 1024 / 48000 × 90000.
    for (int i = 0; i < 4; ++i)
        audio_only += pes_packet(0x101, 0xC0, 1000 + i * 1920);
    // Audio first, then video: video leads once it shows up.
    std::string audio_then_video = pes_packet(0x101, 0xC0, 10) + piece(90000, 3);
    // As an encoder with B-frames sends them: each P-frame before the two B-frames shown ahead
    // of it, so the newest frame comes three frames after the one sent before it.
    std::string b_frames;
    // The last frame sent is number 8 but the latest shown is 9, so `last` has to be the greatest
    // time, 117000. The step has to come out as 3000, although the newest time moves on by 9000 at
    // frames 3, 6 and 9.
    for (int frame : {0, 3, 1, 2, 6, 4, 5, 9, 7, 8})
        b_frames += pes_packet(0x100, 0xE0, 90000 + frame * 3000);
    // Across the wrap the wanted `last` is wrap + 3000, beyond 33 bits: times are unrolled so that
    // `last` never falls below `first`. In the final case the 0x47 bytes look like packets with
    // the start flag set, yet their payload lacks the 00 00 01 that opens a PES.
    const Case cases[] = {
        {"two seconds of video", piece(90000, 60), TsTimes{90000, 90000 + 59 * 3000, 3000}},
        {"across the clock's wrap", piece(wrap - 6000, 4), TsTimes{wrap - 6000, wrap + 3000, 3000}},
        {"audio alone", audio_only, TsTimes{1000, 1000 + 3 * 1920, 1920}},
        {"video after audio", audio_then_video, TsTimes{90000, 96000, 3000}},
        {"frames out of order", b_frames, TsTimes{90000, 90000 + 9 * 3000, 3000}},
        {"no PES at all", std::string(188 * 3, '\x47'), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ts_times(c.bytes);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        // Both sides are nullopt here, as the assertion above has just shown, so there is nothing
        // to dereference.
        if (!got)
            continue;
        EXPECT_EQ(got->first, c.want->first) << c.what;
        EXPECT_EQ(got->last, c.want->last) << c.what;
        EXPECT_EQ(got->step, c.want->step) << c.what;
    }
}

// Runs the service with Ann signed in as the owner. Tests create a broadcast with `make`, upload
// its pieces with `send` and look at it from outside with `viewer`, which carries no session
// unless headers are given.
class WatchTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        // Mail goes to a folder instead of being sent, which is where `mails` finds the sign-in
        // codes.
        start([this](Config& c) { c.mail_outbox = folder + "/outbox"; });
        token = sign_up("ann@example.com");
    }

    // `id` serves the owner's routes under /v1/broadcasts, `watch_token` the public ones under
    // /v1/watch, and `host` is the secret that makes its bearer the host.
    struct Made {
        std::string id, watch_token, host;
    };
    // Needs settings that turn the watch page on, since the two tokens are cut out of `watchUrl`
    // and `hostUrl`: 3 characters past the start of "/w/" and 6 past the start of "?host=". The
    // checks are EXPECTs because an ASSERT can't be used in a function that returns a value.
    Made make(json watch, std::int64_t delay = 0) {
        Answer made = call("POST", "/v1/broadcasts",
                           {{"kind", "live"}, {"delayMinutes", delay}, {"watch", watch}}, as(token));
        EXPECT_EQ(made.status, 200u) << made.body;
        const json b = made.body["broadcast"];
        const std::string url = b["watchUrl"];
        const std::string host = b["hostUrl"];
        return {b["id"], url.substr(url.find("/w/") + 3), host.substr(host.find("?host=") + 6)};
    }
    // Uploading takes two steps: the service is told the piece's number and exact size and answers
    // with an address, then the bytes are put there. A failed ASSERT leaves this helper but not
    // the test that called it, so later failures may only be consequences.
    void send(const std::string& id, std::int64_t seq, const std::string& bytes) {
        Answer address = call("POST", "/v1/broadcasts/" + id + "/pieces",
                              {{"seq", seq}, {"bytes", bytes.size()}}, as(token));
        ASSERT_EQ(address.status, 200u) << address.body;
        ASSERT_EQ(put_stream(address.body["url"], bytes).status, 200u);
    }
    Answer viewer(const std::string& method, const std::string& target, const json& body = nullptr,
                  const testing::Headers& headers = {}) {
        return call(method, target, body, headers);
    }
    // `query` has to bring its own "?". Tests that expect a refusal call `viewer` instead, because
    // anything but a 200 counts as a failure here.
    std::string playlist(const std::string& watch_token, const std::string& query = "") {
        Answer a = viewer("GET", "/v1/watch/" + watch_token + "/playlist.m3u8" + query);
        EXPECT_EQ(a.status, 200u) << a.raw.body();
        return a.raw.body();
    }
    // Each mail is one JSON file. The folder may not exist before the first mail, and iterating
    // over a missing one would throw. Directory order is unspecified, so an index is meaningful
    // only when there is a single mail.
    std::vector<json> mails() {
        std::vector<json> out;
        if (fs::exists(folder + "/outbox"))
            for (const auto& entry : fs::directory_iterator(folder + "/outbox"))
                out.push_back(json::parse(std::ifstream(entry.path())));
        return out;
    }

    std::string token;
};

// Follows one broadcast through its phases: waiting with no playlist, live with a sliding window,
// then ended with the full replay.
TEST_F(WatchTest, ThePlaylistFollowsThePiecesTheirTimesAndTheEnd) {
    const json open = {{"chatMode", "anyone"}, {"access", "anyone"}};
    Made b = make(open);
    Answer waiting = viewer("GET", "/v1/watch/" + b.watch_token);
    EXPECT_EQ(waiting.body["phase"], "waiting");
    EXPECT_EQ(viewer("GET", "/v1/watch/" + b.watch_token + "/playlist.m3u8").status, 404u);

    // Ten seconds into the media clock rather than 0, so the times in the playlist must be counted
    // from the first piece and not taken from the PTS as it stands.
    const std::int64_t base = 900000;
    for (int i = 0; i < 12; ++i)
        send(b.id, i, piece(base + i * 180000, 60));
    send(b.id, 12, piece(base + 12 * 180000, 30)); // the last one is a second long
    Answer live = viewer("GET", "/v1/watch/" + b.watch_token);
    EXPECT_EQ(live.body["phase"], "live");
    EXPECT_EQ(live.body["hasPieces"], true);
    EXPECT_EQ(live.body["startAt"], start_time * 1000);

    // Without rewind, a sliding window of the newest segments.
    std::string list = playlist(b.watch_token);
    // Thirteen pieces, 0 to 12, were sent and the window holds the newest ten, so it opens at 3
    // and piece 2 is gone.
    EXPECT_NE(list.find("#EXT-X-MEDIA-SEQUENCE:3\n"), std::string::npos) << list;
    EXPECT_NE(list.find("#EXT-X-TARGETDURATION:2\n"), std::string::npos) << list;
    // HLS promises with a playlist type that segments are not removed, which a sliding window
    // can't keep.
    EXPECT_EQ(list.find("PLAYLIST-TYPE"), std::string::npos) << list;
    EXPECT_EQ(list.find("pieces/2.ts"), std::string::npos) << list;
    EXPECT_NE(list.find("#EXTINF:2.000,\npieces/11.ts\n"), std::string::npos) << list;
    EXPECT_NE(list.find("#EXTINF:1.000,\npieces/12.ts\n"), std::string::npos) << list;
    // Piece 3 begins 3 × 180,000 ticks after piece 0, which is 6 s. All pieces are uploaded
    // without shifting the service's clock, so the date follows the media times, not the arrivals.
    EXPECT_NE(list.find("#EXT-X-PROGRAM-DATE-TIME:2027-01-15T08:00:06.000Z"), std::string::npos)
        << "piece 3 starts 6 s after the first: " << list;
    // A player keeps asking for the playlist again until it sees the end tag.
    EXPECT_EQ(list.find("ENDLIST"), std::string::npos);

    // `lastSeq` is the number of the last piece itself, not a count: 12 for thirteen pieces.
    ASSERT_EQ(call("POST", "/v1/broadcasts/" + b.id + "/end", {{"lastSeq", 12}}, as(token)).status,
              200u);
    Answer ended = viewer("GET", "/v1/watch/" + b.watch_token);
    EXPECT_EQ(ended.body["phase"], "ended");
    // Twelve pieces of 2 s and one of 1 s make 25 s of stream; the chat stays open ten minutes
    // beyond that.
    EXPECT_EQ(ended.body["chatOpenUntil"], start_time * 1000 + 25000 + 10 * 60 * 1000);
    // Over: the whole replay, with its end.
    list = playlist(b.watch_token);
    // The numbering goes back to 0 because the pieces that had slid out of the live window are
    // listed again.
    EXPECT_NE(list.find("#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"), std::string::npos) << list;
    EXPECT_NE(list.find("pieces/0.ts"), std::string::npos);
    EXPECT_TRUE(list.ends_with("#EXT-X-ENDLIST\n")) << list;
    Answer segment = viewer("GET", "/v1/watch/" + b.watch_token + "/pieces/4.ts");
    EXPECT_EQ(segment.status, 200u);
    EXPECT_EQ(segment.header("Content-Type"), "video/mp2t");
}

// Combines rewind, which keeps old pieces listed, with a one-minute delay, which hides new ones
// from both the playlist and the piece's own address.
TEST_F(WatchTest, RewindListsEverythingAndADelayHoldsYoungPiecesBack) {
    Made b = make({{"access", "anyone"}, {"rewind", true}}, 1);
    for (int i = 0; i < 3; ++i) {
        send(b.id, i, piece(i * 180000, 60));
        // The shift comes after each upload, so the loop leaves the clock at 60 s, the moment
        // piece 0 becomes a minute old.
        service->shift_clock(20);
    }
    // Pieces came at 0, 20 and 40 s; a minute's delay shows piece 0 at 60 s, piece 1 at 80 s.
    Answer held = viewer("GET", "/v1/watch/" + b.watch_token);
    EXPECT_EQ(held.body["phase"], "live");
    std::string list = playlist(b.watch_token);
    EXPECT_NE(list.find("#EXT-X-PLAYLIST-TYPE:EVENT\n"), std::string::npos) << list;
    EXPECT_NE(list.find("pieces/0.ts"), std::string::npos) << list;
    EXPECT_EQ(list.find("pieces/1.ts"), std::string::npos) << list;
    EXPECT_EQ(viewer("GET", "/v1/watch/" + b.watch_token + "/pieces/1.ts").status, 404u)
        << "a piece the delay hides can't be fetched by its address either";
    // At 80 s piece 1 reaches its minute. The list grows at the end while its sequence stays at 0,
    // as an EVENT playlist requires.
    service->shift_clock(20);
    list = playlist(b.watch_token);
    EXPECT_NE(list.find("pieces/1.ts"), std::string::npos) << list;
    EXPECT_NE(list.find("#EXT-X-MEDIA-SEQUENCE:0\n"), std::string::npos) << list;
}

// Puts the same set of credentials to every viewing route, so a route that forgets the access
// check, or checks it differently, shows up.
TEST_F(WatchTest, WhatAPassOpens) {
    Made invited = make({{"access", "invited"}, {"invites", {"bob@example.com"}}, {"code", " 4711 "}});
    // Invites the same person as the first broadcast, so a refusal of its pass or host token rests
    // on the broadcast they belong to and not on the guest list.
    Made other = make({{"access", "invited"}, {"invites", {"bob@example.com"}}});
    send(invited.id, 0, piece(0, 60));
    const std::string t = invited.watch_token;
    // The expiry is in milliseconds while `start_time` is in seconds, hence the factor of 1000.
    const std::string good = make_watch_pass(*service, t, (start_time + 3600) * 1000);
    struct Case {
        const char* what;
        std::string query;
        bool allowed;
    };
    // The link's pass is made for the very same token and expiry as the good one, so what gets it
    // refused is its kind: the two sorts of pass aren't interchangeable.
    const Case cases[] = {
        {"no pass", "", false},
        {"a good pass", "?p=" + good, true},
        {"an expired pass", "?p=" + make_watch_pass(*service, t, (start_time - 1) * 1000), false},
        {"another broadcast's pass",
         "?p=" + make_watch_pass(*service, other.watch_token, (start_time + 3600) * 1000), false},
        {"a link's pass for the same token", "?p=" + make_pass(*service, t, (start_time + 3600) * 1000),
         false},
        {"the host's token", "?host=" + invited.host, true},
        {"another broadcast's host token", "?host=" + other.host, false},
    };
    for (const auto& c : cases) {
        Answer record = viewer("GET", "/v1/watch/" + t + c.query);
        // The record answers 200 even to someone who may not watch, with `allowed` false, while
        // the media, history and captions behind it answer 403.
        EXPECT_EQ(record.status, 200u) << c.what;
        EXPECT_EQ(record.body["allowed"], c.allowed) << c.what;
        const unsigned want = c.allowed ? 200u : 403u;
        EXPECT_EQ(viewer("GET", "/v1/watch/" + t + "/playlist.m3u8" + c.query).status, want) << c.what;
        EXPECT_EQ(viewer("GET", "/v1/watch/" + t + "/pieces/0.ts" + c.query).status, c.allowed ? 200u : 403u)
            << c.what;
        EXPECT_EQ(viewer("GET", "/v1/watch/" + t + "/chat/history" + c.query).status, want) << c.what;
        // Access is checked before existence: a viewer with a pass learns that there are no
        // captions, and one without gets the same 403 as elsewhere.
        EXPECT_EQ(viewer("GET", "/v1/watch/" + t + "/captions" + c.query).status,
                  c.allowed ? 404u : 403u)
            << c.what << " (no captions were sent)";
    }
    // The owner's own session watches without a pass.
    EXPECT_EQ(viewer("GET", "/v1/watch/" + t, nullptr, as(token)).body["allowed"], true);
    // The playlist's segment addresses carry the viewer's pass.
    EXPECT_NE(playlist(t, "?p=" + good).find("pieces/0.ts?p=" + good), std::string::npos);
    // A deleted page opens for no one.
    ASSERT_EQ(call("DELETE", "/v1/broadcasts/" + invited.id, nullptr, as(token)).status, 200u);
    ASSERT_EQ(call("DELETE", "/v1/broadcasts/" + invited.id + "/page", nullptr, as(token)).status, 204u);
    EXPECT_EQ(viewer("GET", "/v1/watch/" + t + "?host=" + invited.host).status, 404u);
    EXPECT_EQ(viewer("GET", "/v1/watch/" + t + "/playlist.m3u8?p=" + good).status, 404u);
}

// Goes through the ways to earn a pass: a mailed code, the shared access code, the host's token, a
// session, and membership of an organization.
TEST_F(WatchTest, PassesForInvitedSignedInAndOrganizationPages) {
    // The invitation's capitals differ from the address Bob types below, so the match has to
    // ignore case.
    Made invited = make({{"access", "invited"}, {"invites", {"Bob@Example.com"}}, {"code", "4711"}});
    const std::string pass_path = "/v1/watch/" + invited.watch_token + "/pass";
    Answer stranger = viewer("POST", pass_path, {{"email", "eve@example.com"}});
    EXPECT_EQ(stranger.status, 403u);
    EXPECT_EQ(stranger.body["error"], "not_invited");
    // An address without a code asks for one by mail; the same address with the code then earns
    // the pass.
    Answer sent = viewer("POST", pass_path, {{"email", "bob@example.com"}});
    ASSERT_EQ(sent.status, 200u) << sent.body;
    EXPECT_EQ(sent.body["sent"], true);
    auto mail = mails();
    // Exactly one mail shows that Eve's refused request above sent nothing.
    ASSERT_EQ(mail.size(), 1u);
    const std::string code = mail[0]["code"];
    // A wrong code doesn't use up the real one, which still works in the next call.
    EXPECT_EQ(viewer("POST", pass_path, {{"email", "bob@example.com"}, {"code", "000000"}}).status, 400u);
    Answer granted = viewer("POST", pass_path, {{"email", "bob@example.com"}, {"code", code}});
    ASSERT_EQ(granted.status, 200u) << granted.body;
    const std::string pass = granted.body["pass"];
    EXPECT_EQ(viewer("GET", "/v1/watch/" + invited.watch_token + "?p=" + pass).body["allowed"], true);
    EXPECT_EQ(viewer("POST", pass_path, {{"accessCode", "4712"}}).body["error"], "bad_code");
    // Spaces around the access code are ignored.
    EXPECT_EQ(viewer("POST", pass_path, {{"accessCode", " 4711 "}}).status, 200u);
    EXPECT_EQ(viewer("POST", pass_path, json::object()).body["error"], "pass_required");
    EXPECT_EQ(viewer("POST", pass_path, {{"host", invited.host}}).status, 200u);

    Made members = make({{"access", "signed-in"}});
    const std::string bob = sign_up("bob@example.com");
    EXPECT_EQ(viewer("GET", "/v1/watch/" + members.watch_token).body["access"], "signed-in");
    EXPECT_EQ(viewer("POST", "/v1/watch/" + members.watch_token + "/pass", json::object()).status, 403u);
    EXPECT_EQ(viewer("POST", "/v1/watch/" + members.watch_token + "/pass", json::object(), as(bob)).status, 200u);

    // An organization's page: its members get in, anyone else is told why not.
    OrgsStore orgs(service->database());
    const Org acme = orgs.create("Acme", 1'000'000, 1);
    orgs.add_member({acme.id, user_id(token), "admin", "admin", 1, std::nullopt});
    const std::string cy = sign_up("cy@example.com");
    orgs.add_member({acme.id, user_id(cy), "viewer", "code", 1, std::nullopt});
    // An organization that doesn't exist and one Bob isn't a member of give the same error, so the
    // answer doesn't tell him that Acme exists.
    EXPECT_EQ(call("POST", "/v1/broadcasts", {{"kind", "live"}, {"watch", {{"access", "org"}, {"orgId", "o1"}}}}, as(token)).body["error"],
              "org_not_found");
    EXPECT_EQ(call("POST", "/v1/broadcasts", {{"kind", "live"}, {"watch", {{"access", "org"}, {"orgId", acme.id}}}}, as(bob)).body["error"],
              "org_not_found");
    Made org = make({{"access", "org"}, {"orgId", acme.id}});
    const std::string org_pass = "/v1/watch/" + org.watch_token + "/pass";
    EXPECT_EQ(viewer("GET", "/v1/watch/" + org.watch_token).body["orgName"], "Acme");
    // The two refusals differ so the page can tell a visitor whether signing in would help: no
    // session at all here, and a session of a non-member on the next line.
    EXPECT_EQ(viewer("POST", org_pass, json::object()).body["error"], "sign_in_required");
    EXPECT_EQ(viewer("POST", org_pass, json::object(), as(bob)).body["error"], "not_member");
    EXPECT_EQ(viewer("GET", "/v1/watch/" + org.watch_token, nullptr, as(bob)).body["allowed"], false);
    EXPECT_EQ(viewer("POST", org_pass, json::object(), as(cy)).status, 200u);
    // A member's session is enough by itself; no pass is added to this address.
    EXPECT_EQ(viewer("GET", "/v1/watch/" + org.watch_token, nullptr, as(cy)).body["allowed"], true);
}

// Starts from a broadcast without a watch page, turns the page on, gives it captions and turns it
// off again.
TEST_F(WatchTest, TheWatchPageTurnsOnAndOffAndTakesCaptions) {
    Answer made = call("POST", "/v1/broadcasts", {{"kind", "live"}, {"delayMinutes", 0}}, as(token));
    const std::string id = made.body["broadcast"]["id"];
    EXPECT_FALSE(made.body["broadcast"].contains("watchUrl"));
    // An unknown chat mode is refused with 400, even though the rest of the request is valid.
    EXPECT_EQ(call("PUT", "/v1/broadcasts/" + id + "/watch", {{"watchOn", true}, {"chatMode", "loud"}}, as(token)).status, 400u);
    Answer on = call("PUT", "/v1/broadcasts/" + id + "/watch",
                     {{"watchOn", true}, {"chatMode", "signed-in"}, {"access", "anyone"}}, as(token));
    ASSERT_EQ(on.status, 200u) << on.body;
    const std::string url = on.body["broadcast"]["watchUrl"];
    const std::string watch_token = url.substr(url.find("/w/") + 3);
    EXPECT_TRUE(on.body["broadcast"].contains("hostUrl"));
    Answer settings = call("GET", "/v1/broadcasts/" + id + "/watch", nullptr, as(token));
    EXPECT_EQ(settings.body["watchOn"], true);
    EXPECT_EQ(settings.body["chatMode"], "signed-in");
    EXPECT_EQ(viewer("GET", "/v1/watch/" + watch_token).body["chat"]["mode"], "signed-in");

    // The outer braces make an array and the inner ones its single cue, with times in seconds. The
    // next request has a cue that ends at 1 before it starts at 3 and must be refused.
    const json cues = {{{"start", 0.5}, {"end", 2}, {"text", "Hello"}}};
    EXPECT_EQ(call("PUT", "/v1/broadcasts/" + id + "/captions", {{"cues", {{{"start", 3}, {"end", 1}, {"text", "x"}}}}}, as(token)).status, 400u);
    ASSERT_EQ(call("PUT", "/v1/broadcasts/" + id + "/captions", {{"cues", cues}}, as(token)).status, 204u);
    EXPECT_EQ(viewer("GET", "/v1/watch/" + watch_token + "/captions").body["cues"], cues);
    // Someone else's broadcast takes no captions from them.
    const std::string bob = sign_up("bob@example.com");
    // Bob gets 404 rather than 403, so he can't tell someone else's broadcast from one that
    // doesn't exist.
    EXPECT_EQ(call("PUT", "/v1/broadcasts/" + id + "/captions", {{"cues", cues}}, as(bob)).status, 404u);

    // Turning the page off makes the address that worked above answer 404.
    ASSERT_EQ(call("PUT", "/v1/broadcasts/" + id + "/watch", {{"watchOn", false}}, as(token)).status, 200u);
    EXPECT_EQ(viewer("GET", "/v1/watch/" + watch_token).status, 404u);
}

// Two conditions have to hold together, a path under /w/ and the `embed` query; if either is
// missing, the policy comes back unchanged.
TEST(WatchPagePolicy, OnlyTheEmbeddedPlayerMayBeFramed) {
    const std::string policy = "default-src 'self'; frame-ancestors 'none'";
    EXPECT_EQ(watch_page_policy("/w/abcdefghijklmnop", "embed", policy),
              "default-src 'self'; frame-ancestors *");
    EXPECT_EQ(watch_page_policy("/w/abcdefghijklmnop", "host=x", policy), policy);
    EXPECT_EQ(watch_page_policy("/s/abcdefghijklmnop", "embed", policy), policy);
}

// A socket that keeps what it is sent.
class Heard : public relay::Peer {
  public:
    explicit Heard(std::string id) : relay::Peer(std::move(id), false, false) {}
    void deliver(relay::Payload data, bool) override { said.push_back(json::parse(*data)); }
    void close() override {}
    // Returns copies, oldest first, so `back()` is the latest message of that type.
    std::vector<json> of(const std::string& type) const {
        std::vector<json> out;
        for (const auto& m : said)
            if (m["type"] == type)
                out.push_back(m);
        return out;
    }
    // Gives the latest refusal, or "" if there was none. An old refusal stays in `said`, so clear
    // it before a step whose refusal matters.
    std::string refusal() const {
        auto r = of("refused");
        return r.empty() ? "" : std::string(r.back()["reason"]);
    }
    std::vector<json> said;
};

// Builds admissions by hand instead of through `chat::admit`, so the room's rules can be tried
// with any mix of id, name and host flag.
class ChatTest : public WatchTest {
  protected:
    // Reads `b`, so a test has to make its broadcast before it calls this.
    chat::Admission member(const std::string& id, const std::string& name, bool host = false,
                           bool verified = false) {
        chat::Admission a;
        a.broadcast = b.id;
        a.id = id;
        a.name = name;
        a.host = host;
        a.verified = verified;
        return a;
    }
    Made b;
};

// One room lives through the whole test, so later steps build on earlier ones: who has joined,
// what was said, and which settings the host left behind.
TEST_F(ChatTest, TheServerAppliesTheChatsRules) {
    b = make({{"access", "anyone"}, {"chatMode", "anyone"}});
    chat::Rooms rooms(*service);
    auto host_socket = std::make_shared<Heard>("host");
    auto ann_socket = std::make_shared<Heard>("g1");
    auto nameless_socket = std::make_shared<Heard>("g2");
    const auto host = member("host", "Host", true);
    const auto ann = member("g1", "Ann");
    const auto nameless = member("g2", "");
    rooms.join(host, host_socket);
    rooms.join(ann, ann_socket);
    rooms.join(nameless, nameless_socket);
    EXPECT_EQ(ann_socket->of("you")[0]["peer"], "g1");
    EXPECT_EQ(host_socket->of("count").back()["n"], 3);

    // Spaces around the text are trimmed before it reaches the others.
    rooms.heard(ann, *ann_socket, R"({"type":"say","text":"  hi there  "})");
    ASSERT_EQ(host_socket->of("msg").size(), 1u);
    const json first = host_socket->of("msg")[0];
    EXPECT_EQ(first["text"], "hi there");
    EXPECT_EQ(first["peer"], "g1");
    EXPECT_EQ(first["host"], false);

    struct Refusal {
        const char* what;
        const chat::Admission* who;
        std::shared_ptr<Heard> socket;
        std::string text;
        std::string reason;
    };
    // The limits are tried one past their edge: 501 characters against 500, and 601 seconds
    // against 600. The host's case shows that a host's settings are checked too.
    const Refusal refusals[] = {
        {"a guest without a name", &nameless, nameless_socket, R"({"type":"say","text":"x"})", "Choose a name to chat."},
        {"too long", &ann, ann_socket, json{{"type", "say"}, {"text", std::string(501, 'a')}}.dump(),
         "A message holds at most 500 characters."},
        {"a guest deleting", &ann, ann_socket, json{{"type", "delete"}, {"id", first["id"]}}.dump(),
         "Only the host can do that."},
        {"a guest muting", &ann, ann_socket, R"({"type":"mute","peer":"g2"})", "Only the host can do that."},
        {"a guest changing the mode", &ann, ann_socket, R"({"type":"settings","mode":"off"})",
         "Only the host can do that."},
        {"the host's slow mode past 600", &host, host_socket, R"({"type":"settings","slow":601})",
         "Slow mode is 0 to 600 seconds."},
    };
    for (const auto& r : refusals) {
        // Without clearing, `refusal()` could return the answer to an earlier case, as several of
        // Ann's share one reason.
        r.socket->said.clear();
        rooms.heard(*r.who, *r.socket, r.text);
        EXPECT_EQ(r.socket->refusal(), r.reason) << r.what;
    }
    // This socket was cleared before the first case and not since, so it would still hold a
    // message that any of the cases had let through.
    EXPECT_TRUE(nameless_socket->of("msg").empty()) << "nothing refused reached the room";

    // Slow mode: a second message within the wait is refused; the host is never slowed.
    rooms.heard(host, *host_socket, R"({"type":"settings","slow":30})");
    EXPECT_EQ(ann_socket->of("settings").back()["slow"], 30);
    // Cy has sent nothing yet, so "one" passes and starts the wait that "two" then runs into.
    auto cy_socket = std::make_shared<Heard>("g4");
    const auto cy = member("g4", "Cy");
    rooms.join(cy, cy_socket);
    rooms.heard(cy, *cy_socket, R"({"type":"say","text":"one"})");
    rooms.heard(cy, *cy_socket, R"({"type":"say","text":"two"})");
    EXPECT_EQ(cy_socket->refusal(), "Slow mode: one message every 30 seconds.");
    rooms.heard(host, *host_socket, R"({"type":"say","text":"a"})");
    rooms.heard(host, *host_socket, R"({"type":"say","text":"b"})");
    // Ann's socket was last cleared at her final refusal case, so these three are what has arrived
    // since; "two" isn't among them.
    EXPECT_EQ(ann_socket->of("msg").size(), 3u) << "one, a and b";
    rooms.heard(host, *host_socket, R"({"type":"settings","slow":0})");
    // Cy has to leave here for the member counts at the end of the test to come out as 4 and 3.
    rooms.leave(cy, *cy_socket);

    // The host deletes and mutes; a muted guest is refused.
    rooms.heard(host, *host_socket, json{{"type", "delete"}, {"id", first["id"]}}.dump());
    EXPECT_EQ(ann_socket->of("deleted").back()["id"], first["id"]);
    rooms.heard(host, *host_socket, R"({"type":"mute","peer":"g1"})");
    ann_socket->said.clear();
    rooms.heard(ann, *ann_socket, R"({"type":"say","text":"still here"})");
    EXPECT_EQ(ann_socket->refusal(), "The host has muted you in this chat.");

    // Chat off: only the host speaks. The mode is kept with the broadcast.
    rooms.heard(host, *host_socket, R"({"type":"settings","mode":"off"})");
    // Read through the watch route and not from `rooms`, which shows that the mode was saved with
    // the broadcast.
    EXPECT_EQ(viewer("GET", "/v1/watch/" + b.watch_token).body["chat"]["mode"], "off");

    // The last 200 are kept, and are the history after the stream.
    rooms.heard(host, *host_socket, R"({"type":"settings","mode":"anyone"})");
    // Of m0 to m249 the first 50 drop out, leaving m50 to m249; the messages from earlier in the
    // test are pushed out as well.
    for (int i = 0; i < 250; ++i)
        rooms.heard(host, *host_socket, json{{"type", "say"}, {"text", "m" + std::to_string(i)}}.dump());
    const json history = viewer("GET", "/v1/watch/" + b.watch_token + "/chat/history").body["messages"];
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(history[0]["text"], "m50");
    EXPECT_EQ(history[199]["text"], "m249");
    auto late = std::make_shared<Heard>("g3");
    rooms.join(member("g3", "Late"), late);
    // A late member gets the kept messages as one "history" message, not as 200 separate ones.
    EXPECT_EQ(late->of("history")[0]["messages"].size(), 200u);
    // The host, Ann and the nameless guest are still in, and Late makes four; a muted member
    // counts as well.
    EXPECT_EQ(host_socket->of("count").back()["n"], 4);
    rooms.leave(member("g3", "Late"), *late);
    EXPECT_EQ(host_socket->of("count").back()["n"], 3);
}

// Calls `chat::admit` with a hand-made request header, so no connection is opened. The lambda
// reads `b`, which is why the broadcast is made first.
TEST_F(ChatTest, AdmissionGivesTheServersOwnIdsAndNamesAndChecksTheHost) {
    b = make({{"access", "anyone"}});
    auto admit = [&](const std::string& query) {
        http::request_header<> head;
        head.target("/v1/watch/" + b.watch_token + "/chat?" + query);
        head.set(http::field::host, "127.0.0.1:8787");
        return chat::admit(*service, head);
    };
    const auto a = admit("peer=abcdefgh12&name=" + std::string(60, 'n'));
    ASSERT_EQ(a.status, 200u) << a.message;
    // A name of 60 characters is cut to 40 instead of being refused.
    EXPECT_EQ(a.name, std::string(40, 'n'));
    EXPECT_FALSE(a.host);
    EXPECT_NE(a.id, "abcdefgh12") << "the asked id is never taken as it is";
    EXPECT_EQ(admit("peer=abcdefgh12").id, a.id) << "the same page is the same member again";
    // This id is the exception to the rule above: two requests with it are two different members,
    // since viewers who share it aren't the same page.
    EXPECT_NE(admit("peer=anonymous-viewer").id, admit("peer=anonymous-viewer").id);
    // "host" is the id the real host gets, so asking for it as a guest must yield another one.
    EXPECT_NE(admit("peer=host").id, "host");
    // A wrong host token doesn't turn the visitor away; they come in as an ordinary guest.
    EXPECT_FALSE(admit("peer=abcdefgh12&host=guess").host);
    const auto host = admit("peer=abcdefgh12&host=" + b.host);
    EXPECT_TRUE(host.host);
    EXPECT_EQ(host.id, "host");
    // Only the service's own pages speak with the viewer's session.
    EXPECT_FALSE(a.verified);
    http::request_header<> head;
    head.target("/v1/watch/nosuchtoken_abcdefgh/chat?peer=abcdefgh12");
    head.set(http::field::host, "127.0.0.1:8787");
    EXPECT_EQ(chat::admit(*service, head).status, 404u);
}

} // namespace
} // namespace cloud

namespace cloud {
namespace {

// Settings can change through the watch route without the room being told. The room picks them up
// when it rereads the stored ones, at most `settings_reread` apart.
TEST_F(ChatTest, SettingsChangedOutsideTheRoomReachItWithinAFewSeconds) {
    b = make({{"access", "anyone"}, {"chatMode", "anyone"}});
    chat::Rooms rooms(*service);
    auto dee_socket = std::make_shared<Heard>("g1");
    const auto dee = member("g1", "Dee");
    rooms.join(dee, dee_socket);
    rooms.heard(dee, *dee_socket, R"({"type":"say","text":"one"})");
    rooms.heard(dee, *dee_socket, R"({"type":"say","text":"two"})");
    EXPECT_EQ(dee_socket->of("msg").size(), 2u);

    // The owner turns slow mode on from the upcoming list, through the watch settings.
    Answer put = call("PUT", "/v1/broadcasts/" + b.id + "/watch",
                      {{"watchOn", true}, {"chatMode", "anyone"}, {"access", "anyone"}, {"slow", 20}}, as(token));
    ASSERT_EQ(put.status, 200u) << put.body;
    // A real wait, just past the reread interval. The interval has to stay well under the 20 s of
    // slow mode, or Dee's wait would be over and "three" would be accepted.
    std::this_thread::sleep_for(chat::settings_reread + std::chrono::milliseconds(100));
    // Dee's last message was seconds ago: the next waits, and the room hears the new setting.
    rooms.heard(dee, *dee_socket, R"({"type":"say","text":"three"})");
    EXPECT_EQ(dee_socket->of("settings").back()["slow"], 20);
    EXPECT_EQ(dee_socket->refusal(), "Slow mode: one message every 20 seconds.");
    EXPECT_EQ(dee_socket->of("msg").size(), 2u);
}

} // namespace
} // namespace cloud
