// Relays of broadcasts through the service to a real nginx RTMP server, with the system ffmpeg.
#include "broadcasts/relays.hpp"
#include "rtmp_server.hpp"
#include "service_fixture.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace cloud {
namespace {

using testing::Answer;
using namespace std::chrono_literals;

// Signs up one owner, whose token goes with every call the helpers make.
class BroadcastRelaysTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        start([](Config& c) { c.broadcasts.private_relay_hosts = true; });
        token = sign_up("ann@example.com");
    }
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Sends a piece in two steps: the service is told its number and size and answers with an
    // address, then the bytes are put there. A failed ASSERT here leaves only this helper, so the
    // test itself carries on to its next line.
    void send(const std::string& id, std::int64_t seq, const std::string& bytes) {
        Answer address = call("POST", "/v1/broadcasts/" + id + "/pieces",
                              {{"seq", seq}, {"bytes", bytes.size()}}, as(token));
        ASSERT_EQ(address.status, 200u) << address.body;
        ASSERT_EQ(put_stream(address.body["url"], bytes).status, 200u);
    }
    json destinations(const std::string& id) {
        return call("GET", "/v1/broadcasts/" + id, nullptr, as(token)).body["broadcast"]["destinations"];
    }
    // Reads the destinations afresh every 100 ms until the predicate holds, and answers false
    // after 90 seconds, so the caller must assert the result.
    template <typename P> bool wait_for(const std::string& id, P pred) {
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < until) {
            if (pred(destinations(id)))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string token;
};

TEST_F(BroadcastRelaysTest, PiecesGoOutInOrderToEveryServerAndARefusedOneFailsWithItsKeyMasked) {
    test_servers::RtmpServer server(folder + "/rtmp", false);
    // Three two-second pieces of a real encoder's stream.
    const std::string pieces = folder + "/pieces";
    std::filesystem::create_directories(pieces);
    // At 30 frames a second, -g 60 puts a keyframe every two seconds, which lets the segmenter cut
    // there: 0.ts, 1.ts and 2.ts, with 60 frames each.
    test_servers::output_of(
        "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30:duration=6 -c:v libx264 "
        "-preset ultrafast -g 60 -f segment -segment_time 2 -segment_format mpegts '" +
        pieces + "/%d.ts' 2>&1");
    const std::string app = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
    // Nothing is started on this port, so the second destination's connection fails while the
    // first one goes on.
    const int closed_port = test_servers::free_port();
    Answer made = call("POST", "/v1/broadcasts",
                       {{"kind", "live"},
                        {"destinations",
                         {{{"name", "Studio"}, {"url", app}, {"key", "show"}},
                          {{"name", "Nowhere"},
                           {"url", "rtmp://127.0.0.1:" + std::to_string(closed_port) + "/live"},
                           {"key", "secret-key-1"}}}}},
                       as(token));
    ASSERT_EQ(made.status, 200u) << made.body;
    const std::string id = made.body["broadcast"]["id"];
    for (int i = 0; i < 3; ++i)
        send(id, i, read(pieces + "/" + std::to_string(i) + ".ts"));
    ASSERT_EQ(call("POST", "/v1/broadcasts/" + id + "/end", {{"lastSeq", 2}}, as(token)).status,
              200u);

    // The relays start only after all pieces are in and the end is known, so they work from what
    // the service has stored.
    BroadcastRelays relays(*service);
    relays.start();
    // Both outcomes are awaited together, because the two destinations can finish in either order.
    ASSERT_TRUE(wait_for(id, [](const json& d) {
        return d[0]["state"] == "ended" && d[1]["state"] == "failed";
    })) << destinations(id);
    const json d = destinations(id);
    // The error must say something, yet without the stream key, since the owner reads it back
    // through the API.
    const std::string error = d[1]["error"];
    EXPECT_EQ(error.find("secret-key-1"), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(d[0]["error"].is_null()) << d;
    // Six seconds at 30 frames a second, every one decodable, in the server's recording.
    EXPECT_EQ(test_servers::decoded_frames(server.recording("show")), 180);
}

} // namespace
} // namespace cloud
