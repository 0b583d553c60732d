// Stored objects over the service's routes, and answering with a file's bytes and ranges.
#include "objects_store.hpp"
#include "service_fixture.hpp"

#include <fstream>

namespace cloud {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

// Checks deletion of stored objects through the service's routes, then the choice of status,
// headers and byte range when a file is sent. stored() and exists() work directly on the service's
// own database and objects folder, so a test can set up an object without an upload and see what a
// route really left. The range test skips routing: it builds a Context by hand, calls send_file
// and inspects the prepared response and file.
class ObjectsTest : public testing::ServiceFixture {
  protected:
    StoredObject stored(const std::string& owner, const std::string& key,
                        const std::string& bytes) {
        ObjectsStore records(service->database(), service->objects());
        // put() writes the bytes and gives the id, so they are already in the folder when the
        // record naming them is added.
        StoredObject o{service->objects().put(bytes),           owner,        "", key,
                       static_cast<std::int64_t>(bytes.size()), "text/plain", "", service->now()};
        records.add_object(o);
        return o;
    }
    bool exists(const std::string& id) {
        return ObjectsStore(service->database(), service->objects()).find_object(id).has_value();
    }
};

TEST_F(ObjectsTest, OnlyTheOwnerDeletesAnObjectAndOthersSeeNothingThere) {
    std::string ann = sign_up("ann@example.com"), bob = sign_up("bob@example.com");
    StoredObject mine = stored(user_id(ann), "shared/x/manifest.json", "{}");
    std::string path = *service->objects().path_of(mine.id);

    EXPECT_EQ(call("DELETE", "/v1/objects/" + mine.id).status, 401u);
    // Another signed-in user gets the same 404 as for an object that does not exist, so the answer
    // does not reveal that the id is in use. Only a caller who is not signed in gets 401.
    Answer other = call("DELETE", "/v1/objects/" + mine.id, nullptr, as(bob));
    EXPECT_EQ(other.status, 404u);
    EXPECT_EQ(other.body["error"], "not_found");
    EXPECT_TRUE(exists(mine.id));
    EXPECT_TRUE(fs::exists(path));

    EXPECT_EQ(call("DELETE", "/v1/objects/" + mine.id, nullptr, as(ann)).status, 204u);
    EXPECT_FALSE(exists(mine.id));
    EXPECT_FALSE(fs::exists(path));
    // The record is gone by now, so the owner too gets 404 on a repeat.
    EXPECT_EQ(call("DELETE", "/v1/objects/" + mine.id, nullptr, as(ann)).status, 404u);
}

TEST_F(ObjectsTest, DeletingTheAccountRemovesItsObjectsBytes) {
    std::string ann = sign_up("ann@example.com");
    StoredObject mine = stored(user_id(ann), "a.mp4", "bytes");
    // Must succeed before the checks below mean anything, hence the assert.
    ASSERT_EQ(call("DELETE", "/v1/me", nullptr, as(ann)).status, 200u);
    EXPECT_FALSE(exists(mine.id));
    EXPECT_FALSE(fs::exists(*service->objects().path_of(mine.id)));
}

TEST_F(ObjectsTest, AFileIsSentWholeOrAsTheOneRangeAsked) {
    std::string path = folder + "/ten.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    struct Case {
        const char* range;
        unsigned status;
        const char* content_range;
        std::uint64_t offset, length;
    };
    // Offset and length describe the part to send. "bytes=2-5" includes both ends, so 4 bytes from
    // offset 2; "bytes=-3" means the last three, so offset 7. Ends past the file are cut to it:
    // "5-100" becomes 5-9, and "-30" the whole file, still as a 206. A range starting at or after
    // byte 10, or asking for the last zero bytes, cannot be met and gives 416.
    const Case cases[] = {
        {"", 200, "", 0, 10},
        {"bytes=2-5", 206, "bytes 2-5/10", 2, 4},
        {"bytes=7-", 206, "bytes 7-9/10", 7, 3},
        {"bytes=-3", 206, "bytes 7-9/10", 7, 3},
        {"bytes=-30", 206, "bytes 0-9/10", 0, 10},
        {"bytes=5-100", 206, "bytes 5-9/10", 5, 5},
        {"bytes=9-9", 206, "bytes 9-9/10", 9, 1},
        {"bytes=10-", 416, "bytes */10", 0, 0},
        {"bytes=-0", 416, "bytes */10", 0, 0},
        // Several ranges, other units and nonsense get the whole file.
        {"bytes=0-1,4-5", 200, "", 0, 10},
        {"items=0-1", 200, "", 0, 10},
        {"bytes=5-2", 200, "", 0, 10},
        {"bytes=a-3", 200, "", 0, 10},
    };
    for (const auto& c : cases) {
        Request request{http::verb::get, "/media", 11};
        // An empty string stands for a request with no Range header at all, not for an empty
        // header.
        if (*c.range)
            request.set(http::field::range, c.range);
        Context ctx(*service, request, "127.0.0.1", "/media", "");
        ctx.send_file(path, "video/mp4");
        EXPECT_EQ(ctx.response.result_int(), c.status) << c.range;
        auto content_range = ctx.response.find(http::field::content_range);
        // A missing header is compared as "", which is how the table says that a whole-file answer
        // must not carry one.
        EXPECT_EQ(content_range == ctx.response.end() ? "" : std::string(content_range->value()),
                  c.content_range)
            << c.range;
        EXPECT_EQ(ctx.response[http::field::accept_ranges], "bytes");
        // A 416 has no file to send, so the checks that read ctx.file are skipped.
        if (c.status == 416) {
            EXPECT_FALSE(ctx.file) << c.range;
            continue;
        }
        ASSERT_TRUE(ctx.file) << c.range;
        EXPECT_EQ(ctx.file->offset, c.offset) << c.range;
        EXPECT_EQ(ctx.file->length, c.length) << c.range;
        EXPECT_EQ(ctx.response[http::field::content_type], "video/mp4");
    }

    Request request{http::verb::get, "/media", 11};
    Context gone(*service, request, "127.0.0.1", "/media", "");
    // A missing file is reported by throwing, not by a status set on the response.
    EXPECT_THROW(gone.send_file(folder + "/missing.bin", "video/mp4"), ApiError);
}

} // namespace
} // namespace cloud
