// Uploads in parts over the service's routes, in-process, with the part bodies streamed as the
// server streams them.
#include "objects_store.hpp"
#include "service_fixture.hpp"

#include <fstream>
#include <sstream>

namespace cloud {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

constexpr std::int64_t mib = 1024 * 1024;

class UploadsTest : public testing::ServiceFixture {
  protected:
    // The policy call is part of the setup because an account that hasn't made it is refused new
    // uploads with "agree_first".
    void SetUp() override {
        ServiceFixture::SetUp();
        token = sign_up("ann@example.com");
        ASSERT_EQ(call("POST", "/v1/me/policy", nullptr, as(token)).status, 200u);
    }

    // `who` is a session token, not an email address. When it is empty, the fixture's own account
    // asks.
    Answer create(const json& body, const std::string& who = "") {
        return call("POST", "/v1/uploads", body, as(who.empty() ? token : who));
    }

    Answer put(const std::string& url, const std::string& bytes) { return put_stream(url, bytes); }

    // Makes repeatable, noise-like bytes: the same size and seed give the same string. Parts of it
    // differ from each other, so a mix-up in their order shows in the result, which a run of one
    // letter would hide.
    static std::string bytes_of(std::size_t size, unsigned seed) {
        std::string out(size, '\0');
        std::uint32_t x = seed * 2654435761u + 1;
        for (auto& c : out) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        return out;
    }

    // Reads the object's file straight from disk, past the routes, so the id must be one that
    // path_of() has a path for.
    std::string stored_bytes(const std::string& id) {
        std::ifstream in(*service->objects().path_of(id), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // With the error argument a missing folder counts as 0 instead of throwing. Directories aren't
    // counted, so empty ones left behind don't matter.
    std::size_t files_under(const std::string& path) {
        std::size_t n = 0;
        std::error_code error;
        for (const auto& e : fs::recursive_directory_iterator(path, error))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    std::string uploads_folder() { return folder + "/objects/uploads"; }

    // Creates an upload of `data` and sends every part; answers the upload and the ETags.
    std::pair<json, json> send_all(const std::string& name, const std::string& data) {
        Answer made = create({{"name", name},
                              {"size", data.size()},
                              {"contentType", "video/mp4"},
                              {"partSize", mib}});
        EXPECT_EQ(made.status, 200u) << made.raw.body();
        json parts = json::array();
        // Cuts by the size the service answered, not the one asked for, since the service may
        // choose another.
        std::int64_t size = made.body["partSize"];
        for (const auto& address : made.body["parts"]) {
            std::int64_t n = address["partNumber"];
            // Part numbers start at 1. With 3 MiB + 12345 bytes, part 4 starts at 3 MiB, and
            // substr stops at the end of the data, giving 12345 bytes.
            auto piece = data.substr(static_cast<std::size_t>((n - 1) * size),
                                     static_cast<std::size_t>(size));
            Answer sent = put(address["url"], piece);
            EXPECT_EQ(sent.status, 200u) << sent.raw.body();
            EXPECT_EQ(sent.header("Access-Control-Allow-Origin"), "app://localhost");
            // A page on another origin can read the ETag only if this header names it, and it
            // needs the ETag to complete the upload.
            EXPECT_NE(sent.header("Access-Control-Expose-Headers").find("ETag"), std::string::npos);
            parts.push_back({{"partNumber", n}, {"etag", sent.header("ETag")}});
        }
        return {made.body, parts};
    }

    std::string token;
};

TEST_F(UploadsTest, ThePartSizeIsTheServicesChoiceWithinTenThousandParts) {
    // Raises the limit to 1 PiB, so that the 100 GiB case is decided by part sizes and not by
    // room.
    start([](Config& c) { c.limits.storage_bytes = 1LL << 50; });
    token = sign_up("big@example.com");
    call("POST", "/v1/me/policy", nullptr, as(token));
    struct Case {
        std::int64_t size;
        std::optional<std::int64_t> wish;
        std::int64_t part_size, part_count;
    };
    // Counts round up: 20 MiB in parts of 8 is 3, and an empty file still has 1. A wish of one
    // byte becomes 1 MiB and a huge one 256 MiB. For 100 GiB, parts of 1 MiB would make 102400, so
    // the size grows: 10 MiB still gives 10240, and 11 MiB gives 9310.
    const Case cases[] = {
        {0, std::nullopt, 8 * mib, 1},
        {20 * mib, std::nullopt, 8 * mib, 3},
        {20 * mib, 1, mib, 20},
        {20 * mib + 1, 5 * mib, 5 * mib, 5},
        {10 * mib, 1LL << 40, 256 * mib, 1},
        {100LL * 1024 * mib, mib, 11 * mib, 9310},
    };
    for (const auto& c : cases) {
        json body = {{"name", "f"}, {"size", c.size}, {"contentType", "video/mp4"}};
        if (c.wish)
            body["partSize"] = *c.wish;
        Answer a = create(body);
        ASSERT_EQ(a.status, 200u) << a.raw.body();
        EXPECT_EQ(a.body["partSize"], c.part_size) << c.size;
        EXPECT_EQ(a.body["partCount"], c.part_count) << c.size;
        EXPECT_EQ(a.body["key"], "f");
        // Only the first 100 addresses come with the answer; more are asked for through the
        // upload's "/parts" route.
        EXPECT_EQ(a.body["parts"].size(), std::min<std::size_t>(100, c.part_count));
        EXPECT_EQ(a.body["parts"][0]["partNumber"], 1);
        EXPECT_EQ(a.body["id"].get<std::string>().size(), 32u);
        // Removes each upload, so none is left unfinished when the next case begins.
        EXPECT_TRUE(
            call("DELETE", "/v1/uploads/" + a.body["id"].get<std::string>(), nullptr, as(token))
                .status == 204u);
    }
}

TEST_F(UploadsTest, CreatingIsRefusedWithACodeTheClientShows) {
    start([](Config& c) { c.limits.storage_bytes = 10 * mib; });
    std::string ann = sign_up("ann2@example.com");
    // This account never makes the policy call, which the first case below depends on.
    std::string fresh = sign_up("fresh@example.com");
    std::string bob = sign_up("bob@example.com");
    for (const auto& who : {ann, bob})
        call("POST", "/v1/me/policy", nullptr, as(who));
    // Someone else's upload is not there for this caller.
    Answer bobs = create({{"name", "b"}, {"size", 1}}, bob);
    ASSERT_EQ(bobs.status, 200u);
    std::string bobs_id = bobs.body["id"];
    // Answers 404, not 403, so the caller isn't told that the id exists.
    EXPECT_EQ(
        call("POST", "/v1/uploads/" + bobs_id + "/complete", {{"parts", json::array()}}, as(ann))
            .status,
        404u);
    EXPECT_EQ(
        call("POST", "/v1/uploads/" + bobs_id + "/parts", {{"partNumbers", {1}}}, as(ann)).status,
        404u);

    struct Case {
        std::string who;
        json body;
        unsigned status;
        const char* code;
    };
    // A missing size and a negative one get the same code. The limit itself is allowed, so the
    // storage case asks for one byte more than 10 MiB.
    const Case cases[] = {
        {fresh, {{"name", "a"}, {"size", 1}}, 403, "agree_first"},
        {ann, {{"name", ""}, {"size", 1}}, 400, "bad_name"},
        {ann, {{"name", "a"}}, 400, "bad_size"},
        {ann, {{"name", "a"}, {"size", -1}}, 400, "bad_size"},
        {ann, {{"name", "a"}, {"size", 10 * mib + 1}}, 403, "storage_full"},
        {ann, {{"name", "a"}, {"size", 1}, {"orgId", "org-1"}}, 404, "org_not_found"},
        {ann,
         {{"name", "a"}, {"size", 1}, {"copyOf", "0123456789abcdef0123456789abcdef"}},
         404,
         "not_found"},
    };
    for (const auto& c : cases) {
        Answer a = create(c.body, c.who);
        EXPECT_EQ(a.status, c.status) << c.body.dump();
        EXPECT_EQ(a.body["error"], c.code) << c.body.dump();
        EXPECT_FALSE(a.body["message"].get<std::string>().empty());
    }
    EXPECT_EQ(call("POST", "/v1/uploads", {{"name", "a"}, {"size", 1}}).status, 401u);

    // Unfinished uploads hold their room; one to the same name doesn't count twice.
    ASSERT_EQ(create({{"name", "a"}, {"size", 6 * mib}}, ann).status, 200u);
    // 6 MiB are held by the unfinished "a", and 6 more would make 12 of 10. Asking for "a" again
    // takes the place of the first request, so it fits.
    EXPECT_EQ(create({{"name", "b"}, {"size", 6 * mib}}, ann).body["error"], "storage_full");
    EXPECT_EQ(create({{"name", "a"}, {"size", 6 * mib}}, ann).status, 200u);

    // With no storage at all the code differs from "storage_full", so a client can tell a missing
    // plan from a full one.
    start([](Config& c) { c.limits.storage_bytes = 0; });
    Answer plan = create({{"name", "a"}, {"size", 1}}, ann);
    EXPECT_EQ(plan.status, 403u);
    EXPECT_EQ(plan.body["error"], "storage_plan_required");
}

TEST_F(UploadsTest, PartsCompleteIntoOneObjectWithTheirBytesInOrder) {
    std::string data = bytes_of(3 * mib + 12345, 1);
    // Gives three full parts and a last one of 12345 bytes.
    auto [upload, parts] = send_all("shared/u/video.mp4", data);
    ASSERT_EQ(upload["partCount"], 4);
    std::string id = upload["id"];
    std::string path = "/v1/uploads/" + id + "/complete";

    // Every part, in order, each with the ETag its PUT answered.
    json missing = parts;
    // Takes out part 3, since the index starts at 0.
    missing.erase(2);
    json swapped = parts;
    std::swap(swapped[0], swapped[1]);
    json wrong = parts;
    // Shaped like a real ETag, but not the one this part answered.
    wrong[1]["etag"] = "\"0123456789abcdef0123456789abcdef\"";
    json foreign = parts;
    foreign[1]["etag"] = "../../../../etc/passwd";
    // A refused attempt must leave the upload and its parts in place, because the good list is
    // sent to the same upload afterwards.
    for (const json& bad : {missing, swapped, wrong, foreign, json::array()}) {
        Answer a = call("POST", path, {{"parts", bad}}, as(token));
        EXPECT_EQ(a.status, 400u) << bad.dump();
        EXPECT_EQ(a.body["error"], "parts_missing");
    }

    Answer done = call("POST", path, {{"parts", parts}}, as(token));
    ASSERT_EQ(done.status, 200u) << done.raw.body();
    EXPECT_EQ(done.body["key"], "shared/u/video.mp4");
    EXPECT_EQ(done.body["size"], data.size());
    EXPECT_EQ(done.body["contentType"], "video/mp4");
    EXPECT_TRUE(done.body["orgId"].is_null());
    // Compared inside EXPECT_TRUE, so a failure doesn't print megabytes of bytes.
    EXPECT_TRUE(stored_bytes(done.body["id"]) == data);
    EXPECT_EQ(files_under(uploads_folder()), 0u);
    EXPECT_EQ(call("POST", path, {{"parts", parts}}, as(token)).status, 404u);
    // The finished object counts once; its parts add nothing to the used space.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, as(token)).body["storage"]["usedBytes"], data.size());

    // The same name again replaces the object.
    auto again = send_all("shared/u/video.mp4", "new");
    Answer replaced =
        call("POST", "/v1/uploads/" + again.first["id"].get<std::string>() + "/complete",
             {{"parts", again.second}}, as(token));
    ASSERT_EQ(replaced.status, 200u);
    // The old object's file goes when the name is taken over, so replacing doesn't leave its bytes
    // on disk.
    EXPECT_FALSE(fs::exists(*service->objects().path_of(done.body["id"])));
    EXPECT_EQ(stored_bytes(replaced.body["id"]), "new");
}

TEST_F(UploadsTest, OnlyValidUnexpiredAddressesOfTheRightSizeTakeAPart) {
    Answer made = create({{"name", "v"}, {"size", 2 * mib}, {"partSize", mib}});
    ASSERT_EQ(made.status, 200u);
    std::string url = made.body["parts"][0]["url"];
    std::string other_upload =
        create({{"name", "w"}, {"size", 2 * mib}, {"partSize", mib}}).body["parts"][0]["url"];
    std::string part(mib, 'x');
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:8787/v1/storage/uploads/")) << url;

    // Changes the first match only. The text must occur, or replace() throws.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    std::string id = made.body["id"];
    // Takes everything after "signature=", which is 10 characters long, so this relies on the
    // signature being the last field of the address.
    std::string signature = url.substr(url.find("signature=") + 10);
    std::string forged_signature = signature;
    // Picks a letter that is sure to differ from the one there.
    forged_signature[0] = forged_signature[0] == 'a' ? 'b' : 'a';
    struct Case {
        std::string url;
        unsigned status;
        const char* code;
    };
    // Each row changes one thing: the signature, the part number, the expiry time, the upload's
    // id, or the whole query. Putting a 9 in front of the expiry makes it later, which must not
    // extend the address.
    const Case cases[] = {
        {replace(url, signature, forged_signature), 403, "bad_signature"},
        {replace(url, "/1?", "/2?"), 403, "bad_signature"},
        {replace(url, "expires=", "expires=9"), 403, "bad_signature"},
        {replace(url, id, other_upload.substr(other_upload.find("uploads/") + 8, 32)), 403,
         "bad_signature"},
        {url.substr(0, url.find('?')), 403, "bad_signature"},
    };
    for (const auto& c : cases) {
        Answer a = put(c.url, part);
        EXPECT_EQ(a.status, c.status) << c.url;
        EXPECT_EQ(a.body["error"], c.code) << c.url;
        EXPECT_TRUE(a.header("ETag").empty());
    }
    // One byte short of the part's size is refused, and nothing of it stays on disk.
    EXPECT_EQ(put(url, part.substr(1)).body["error"], "bad_part_size");
    EXPECT_EQ(files_under(uploads_folder()), 0u);

    // One second past six hours the address is dead but the upload isn't, so a fresh address can
    // be had for the same part.
    service->shift_clock(6 * 3600 + 1);
    EXPECT_EQ(put(url, part).body["error"], "address_expired");
    // A fresh address for the same part works.
    Answer fresh = call("POST", "/v1/uploads/" + id + "/parts", {{"partNumbers", {1}}}, as(token));
    ASSERT_EQ(fresh.status, 200u);
    EXPECT_EQ(put(fresh.body["parts"][0]["url"], part).status, 200u);
    // The upload has 2 MiB in parts of 1, so there is no part 3.
    EXPECT_EQ(
        call("POST", "/v1/uploads/" + id + "/parts", {{"partNumbers", {3}}}, as(token)).status,
        400u);
}

TEST_F(UploadsTest, DeletedAndAbandonedUploadsLeaveNoParts) {
    auto [upload, parts] = send_all("a", std::string(2 * mib, 'a'));
    std::string id = upload["id"];
    EXPECT_EQ(files_under(uploads_folder()), 2u);
    std::string bob = sign_up("bob@example.com");
    // Besides the 404, the upload must survive this attempt, as the owner's own delete right after
    // still finds it.
    EXPECT_EQ(call("DELETE", "/v1/uploads/" + id, nullptr, as(bob)).status, 404u);
    EXPECT_EQ(call("DELETE", "/v1/uploads/" + id, nullptr, as(token)).status, 204u);
    EXPECT_EQ(files_under(uploads_folder()), 0u);
    EXPECT_EQ(call("POST", "/v1/uploads/" + id + "/complete", {{"parts", parts}}, as(token)).status,
              404u);
    // A part arriving for a deleted upload isn't kept.
    EXPECT_EQ(put(upload["parts"][0]["url"], std::string(mib, 'a')).status, 404u);
    // Nor one the upload is deleted under while it arrives.
    auto [racing, racing_parts] = send_all("r", std::string(mib, 'r'));
    std::string address = racing["parts"][0]["url"];
    Request head{http::verb::put, address.substr(address.find("/v1/")), 11};
    head.content_length(mib);
    // The stream is opened while the upload exists, so the address is accepted. The delete falls
    // between the two halves of the body.
    auto streamed = service->begin_stream(head, "127.0.0.1");
    ASSERT_TRUE(streamed && streamed->sink);
    std::string half(mib / 2, 'r');
    service->stream_write(*streamed, half.data(), half.size());
    ASSERT_EQ(call("DELETE", "/v1/uploads/" + racing["id"].get<std::string>(), nullptr, as(token))
                  .status,
              204u);
    service->stream_write(*streamed, half.data(), half.size());
    // The full size has arrived by now, so the 404 is due to the deleted upload and not to a short
    // part.
    EXPECT_EQ(service->end_stream(*streamed).response.result_int(), 404u);
    // Destroys the stream first, so the count sees what is left once nothing is writing.
    streamed.reset();
    EXPECT_EQ(files_under(uploads_folder()), 0u);

    auto old = send_all("b", std::string(10, 'b'));
    service->shift_clock(24 * 3600 + 1);
    // This upload sends no parts, so the count of 0 at the end speaks for the old one, now a
    // second more than 24 hours old.
    ASSERT_EQ(create({{"name", "c"}, {"size", 1}}).status, 200u);
    EXPECT_EQ(call("POST", "/v1/uploads/" + old.first["id"].get<std::string>() + "/complete",
                   {{"parts", old.second}}, as(token))
                  .status,
              404u);
    EXPECT_EQ(files_under(uploads_folder()), 0u);
}

} // namespace
} // namespace cloud
