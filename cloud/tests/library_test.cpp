// The Video Library over the service's routes (who may call what, publishing a link, likes and
// bookmarks, categories one level deep), and its search on both databases.
#include "broadcasts/broadcasts_store.hpp"
#include "library_store.hpp"
#include "library_web_copies.hpp"
#include "links_store.hpp"
#include "objects_store.hpp"
#include "orgs_store.hpp"
#include "service_fixture.hpp"
#include "test_database.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace cloud {
namespace {

using testing::Answer;
using testing::Headers;

// The set-up leaves one organization with an admin, a member and a viewer, plus an outsider who
// isn't in it and an operator who runs the service. Tests go through the routes with those
// people's tokens. The helpers below write links and synced files straight into the stores, so no
// recording has to be uploaded or synced first.
class LibraryTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        // The base fixture comes first because the calls below already need its service to sign
        // people up and answer requests.
        ServiceFixture::SetUp();
        op = sign_up("op@example.com");
        // Operators are marked in the users table itself. That is apart from being an
        // organization's admin, which `admin` becomes below through the organization's adminEmail;
        // the operator never joins the organization, and the access table below relies on that.
        service->database().query("UPDATE users SET admin = 1 WHERE id = $1", {user_id(op)});
        admin = sign_up("ann@example.com");
        member = sign_up("bob@example.com");
        viewer = sign_up("vic@example.com");
        outsider = sign_up("out@example.com");
        // A failed EXPECT lets the set-up go on. The ASSERTs further down stop it instead, because
        // later lines use what those calls return, and googletest then skips the test's body.
        for (const auto& t : {admin, member, viewer, outsider})
            EXPECT_EQ(call("POST", "/v1/me/policy", nullptr, as(t)).status, 200u);
        // The adminEmail is the address `admin` just signed up with, so that token can hand out
        // invites in the loop below. The sign-up has to come before this call.
        Answer made = call("POST", "/v1/admin/orgs", {{"name", "Acme"}, {"adminEmail", "ann@example.com"}}, as(op));
        ASSERT_EQ(made.status, 200u) << made.body;
        org = made.body["id"];
        // The role travels with the invite: the admin picks it when making the code, and whoever
        // joins with that code gets it. Each person therefore needs a code of their own.
        // `outsider` is left out on purpose of the tests that expect a stranger.
        for (const auto& [token, role] : {std::pair{member, "member"}, std::pair{viewer, "viewer"}}) {
            std::string code = call("POST", "/v1/orgs/" + org + "/invites", {{"role", role}}, as(admin)).body["code"];
            ASSERT_EQ(call("POST", "/v1/orgs/join", {{"code", code}}, as(token)).status, 200u);
        }
    }

    std::string path(const std::string& rest = "") { return "/v1/library/" + org + rest; }
    // A live share link of the member's own.
    std::string link(const std::string& token, const std::string& title) {
        // Writes the smallest link that can be published: an object holding "{}" (the size of 2
        // below is its length) and a link row that points to it. The link's organization isn't
        // set, so it is a personal link.
        ObjectsStore objects(service->database(), service->objects());
        StoredObject manifest{service->objects().put("{}"), user_id(member), "", "shared/" + token + "/manifest.json", 2,
                              "application/json", "", service->now()};
        // The object is recorded before the link, since the link refers to it by id.
        objects.add_object(manifest);
        Link l;
        l.token = token;
        l.user_id = user_id(member);
        l.manifest_object_id = manifest.id;
        l.title = title;
        l.created_at = service->now();
        LinksStore(service->database()).create(l);
        return token;
    }
    // A file the member synced to their own cloud (or to `owner`'s), with `bytes` as its content.
    std::string synced(const std::string& file_path, const std::string& bytes, const std::string& type,
                       std::string owner = "") {
        // An owner is a kind and an id: "u:" for a person, "o:" for an organization. For "o:42"
        // the object below gets organization "42", the part after the two-character prefix; for a
        // "u:" owner it gets an empty one. The uploader is the member either way.
        if (owner.empty())
            owner = "u:" + user_id(member);
        ObjectsStore objects(service->database(), service->objects());
        // One id names both the sync_files row and the object's key, "sync/" plus the id. It is
        // what the helper returns and what the routes take as fileId.
        std::string id = crypto::random_id();
        StoredObject o{service->objects().put(bytes), user_id(member), owner.starts_with("o:") ? owner.substr(2) : "",
                       "sync/" + id, static_cast<std::int64_t>(bytes.size()), type, "", service->now()};
        objects.add_object(o);
        // The row is written directly, after its object, because it stores the object's id.
        // Version, seq and hash are the same constants for each file, so a test using this helper
        // can't tell files apart by them.
        service->database().query("INSERT INTO sync_files (id, owner, path, version, seq, hash, size, content_type, "
                                  "modified_at, device, object_id) VALUES ($1, $2, $3, 1, 1, 'h', $4, $5, $6, 'PC', $7)",
                                  {id, owner, file_path, static_cast<std::int64_t>(bytes.size()), type, service->now(), o.id});
        return id;
    }
    // Two seconds of a small test picture with a tone, made by ffmpeg.
    static std::string clip(const std::string& format) {
        // The clip gets a folder of its own, which is deleted whole once the bytes have been read
        // into memory.
        std::string out = testing::temp_folder("clip") + "/clip." + format;
        // The picture is 320 by 240 and runs two seconds, the numbers the publishing test sends
        // along. Only "webm" names its codecs, VP8 and Opus; for another format ffmpeg picks them
        // from the file's extension. -nostdin keeps ffmpeg from reading the test's own input.
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=15:duration=2 "
                              "-f lavfi -i sine=duration=2 -shortest " +
                              std::string(format == "webm" ? "-c:v libvpx -c:a libopus " : "") + out;
        // An ASSERT can't be used here, because it needs a function that returns nothing. After a
        // failure the function goes on and returns whatever it could read.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(out, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::filesystem::remove_all(std::filesystem::path(out).parent_path());
        return bytes;
    }
    // Publishes as the member, because link() makes that person's links. linkToken is set after
    // `extra` is copied, so a token in `extra` would be overwritten.
    Answer publish(const std::string& token, const json& extra = json::object()) {
        json body = extra;
        body["linkToken"] = token;
        return call("POST", path("/items"), body, as(member));
    }

    // The first five are sign-in tokens, which as() turns into request headers and user_id() into
    // an account's id. `org` is already an id.
    std::string op, admin, member, viewer, outsider, org;
};

// Sends each call in one table as seven kinds of caller and compares the status. The rows share
// one Library and run in order, so a new row must leave the item, category and collection usable
// for the rows after it.
TEST_F(LibraryTest, EveryCallAnswersEachKindOfCallerAsItsRoleAllows) {
    std::string item = publish(link("tok-access-1", "Welcome")).body["id"];
    // Nothing here runs LibraryWebCopies, so the recording is never converted and plain text will
    // do as its content.
    std::string file = synced("Videos/Welcome.mp4", "not really a video", "video/mp4");
    // Who makes these matters to the rows below: the category comes from the admin, while the
    // collection belongs to the member, who may therefore change and delete it.
    std::string category = call("POST", path("/categories"), {{"name", "Talks"}}, as(admin)).body["id"];
    std::string collection = call("POST", path("/collections"), {{"name", "Onboarding"}}, as(member)).body["id"];
    // A token with which the operator sees the service as the admin does. In the table its reads
    // answer as the admin's own do, /reports included, while each call that would change something
    // is refused with 403.
    std::string view_as = call("POST", "/v1/admin/users/" + user_id(admin) + "/impersonate", nullptr, as(op)).body["token"];
    struct Caller {
        const char* name;
        Headers headers;
    };
    // The position in this list is the position in each row's `expected`, so a caller added or
    // moved here means changing every row.
    const std::vector<Caller> callers = {{"admin", as(admin)},       {"member", as(member)},   {"viewer", as(viewer)},
                                         {"outsider", as(outsider)}, {"operator", as(op)},     {"view-as", as(view_as)},
                                         {"signed out", Headers{}}};
    struct Case {
        const char* method;
        std::string target;
        json body;
        std::vector<unsigned> expected; // in the order of `callers`
    };
    // How to read a row: someone in the organization whose role isn't enough gets 403, while the
    // outsider and the operator get 404 on each path under the organization. A caller without a
    // token gets 401 throughout. Only /v1/library, which names no organization, answers 200 to
    // anyone signed in.
    const std::vector<Case> cases = {
        {"GET", "/v1/library", nullptr, {200, 200, 200, 200, 200, 200, 401}},
        {"GET", path("/settings"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"PUT", path("/settings"), {{"comments", true}}, {200, 403, 403, 404, 404, 403, 401}},
        {"GET", path("/categories"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"POST", path("/categories"), {{"name", "More"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"PUT", path("/categories/" + category), {{"name", "Talks"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"GET", path("/categories/" + category + "/items"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"GET", path("/feed"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"GET", path("/search?q=welcome"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"GET", path("/items/" + item), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"PUT", path("/items/" + item), {{"commentsOn", true}}, {200, 200, 403, 404, 404, 403, 401}},
        {"POST", path("/items/" + item + "/view"), nullptr, {204, 204, 204, 404, 404, 403, 401}},
        {"PUT", path("/items/" + item + "/like"), nullptr, {200, 200, 200, 404, 404, 403, 401}},
        {"PUT", path("/items/" + item + "/bookmark"), nullptr, {200, 200, 200, 404, 404, 403, 401}},
        {"GET", path("/bookmarks"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        // Only the member has a link to publish; the others are refused before the link matters.
        {"POST", path("/items"), {{"linkToken", "tok-none"}}, {404, 404, 403, 404, 404, 403, 401}},
        {"GET", path("/items/" + item + "/comments"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"POST", path("/items/" + item + "/comments"), {{"text", "Nice"}}, {200, 200, 200, 404, 404, 403, 401}},
        {"POST", path("/items/" + item + "/report"), {{"reason", "other"}}, {200, 200, 200, 404, 404, 403, 401}},
        {"GET", path("/reports"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        // Your videos: everyone in the organization has a list; a synced recording plays for and
        // is published by the person who synced it only.
        {"GET", path("/mine"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"GET", path("/mine/" + file + "/play"), nullptr, {404, 200, 404, 404, 404, 404, 401}},
        {"POST", path("/publish"), {{"fileId", file}, {"title", "Welcome"}}, {404, 200, 403, 404, 404, 403, 401}},
        // Collections: whoever may publish makes them; their owner and the admins change them.
        {"POST", path("/collections"), {{"name", "Picks"}}, {200, 200, 403, 404, 404, 403, 401}},
        {"GET", path("/collections/" + collection), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"PUT", path("/collections/" + collection), {{"name", "Onboarding"}}, {200, 200, 403, 404, 404, 403, 401}},
        {"PUT", path("/collections/" + collection + "/items"), {{"itemIds", json::array({item})}}, {200, 200, 403, 404, 404, 403, 401}},
        // Everyone in the organization follows creators, but not themselves.
        {"GET", path("/creators/" + user_id(member)), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"PUT", path("/creators/" + user_id(member) + "/follow"), nullptr, {200, 400, 200, 404, 404, 403, 401}},
        {"DELETE", path("/creators/" + user_id(member) + "/follow"), nullptr, {200, 200, 200, 404, 404, 403, 401}},
        {"GET", path("/following"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        {"GET", path("/live"), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        // Callers go from the last to the first: the owner deletes it before the admin tries.
        {"DELETE", path("/collections/" + collection), nullptr, {404, 204, 403, 404, 404, 403, 401}},
        {"DELETE", path("/categories/" + category), nullptr, {204, 403, 403, 404, 404, 403, 401}},
    };
    // Callers are taken from last to first because the index in the caller list puts the admin
    // first: with seven callers `i` runs 6 to 0, and `i-- > 0` tests before it subtracts, so the
    // unsigned index never wraps inside the loop. Rows that delete come at the end of the table,
    // after the rows that need what they delete.
    for (const auto& c : cases)
        for (std::size_t i = callers.size(); i-- > 0;) {
            Answer a = call(c.method, c.target, c.body, callers[i].headers);
            EXPECT_EQ(a.status, c.expected[i]) << c.method << " " << c.target << " as " << callers[i].name << ": " << a.body;
        }
    // The item is deleted outside the table because so many rows use it. The admin may delete it
    // although the member published it.
    EXPECT_EQ(call("DELETE", path("/items/" + item), nullptr, as(viewer)).status, 403u);
    EXPECT_EQ(call("DELETE", path("/items/" + item), nullptr, as(admin)).status, 204u);
}

TEST_F(LibraryTest, APublishedLinkShowsInTheFeedAndKeepsEachPersonsLikesAndBookmarks) {
    // No title is sent, so the item takes the link's own. The `extra` argument adds the
    // description.
    Answer published = publish(link("tok-pub-1", "Quarterly town hall"), {{"description", "All hands"}});
    ASSERT_EQ(published.status, 200u) << published.body;
    EXPECT_EQ(published.body["token"], "tok-pub-1");
    EXPECT_EQ(published.body["kind"], "video");
    // A link can already be watched, so its item is ready at once and has its token. A synced
    // recording, in a later test, starts out preparing and without one.
    EXPECT_EQ(published.body["preparing"], false);
    EXPECT_EQ(published.body["creator"]["name"], "Someone");
    std::string item = published.body["id"];
    // The same link can't be published by someone else, nor a link that's off.
    EXPECT_EQ(call("POST", path("/items"), {{"linkToken", "tok-pub-1"}}, as(admin)).status, 404u);
    // Revoked before the publish, though it is the member's own link: ownership alone isn't
    // enough. The answer is the same 404 as for someone else's link.
    LinksStore(service->database()).revoke(link("tok-off", "Off"), service->now());
    EXPECT_EQ(publish("tok-off").status, 404u);
    // Neither source gives a title here: the link's is empty and the request's two spaces count as
    // nothing.
    EXPECT_EQ(publish(link("tok-untitled", ""), {{"title", "  "}}).status, 400u);

    ASSERT_EQ(call("PUT", path("/items/" + item + "/like"), nullptr, as(viewer)).status, 200u);
    ASSERT_EQ(call("PUT", path("/items/" + item + "/like"), nullptr, as(viewer)).status, 200u); // twice counts once
    ASSERT_EQ(call("PUT", path("/items/" + item + "/bookmark"), nullptr, as(viewer)).status, 200u);
    ASSERT_EQ(call("POST", path("/items/" + item + "/view"), nullptr, as(viewer)).status, 204u);
    json seen = call("GET", path("/items/" + item), nullptr, as(viewer)).body["item"];
    EXPECT_EQ(seen["liked"], true);
    EXPECT_EQ(seen["likes"], 1);
    EXPECT_EQ(seen["bookmarked"], true);
    EXPECT_EQ(seen["views"], 1);
    // Counts are shared and marks are personal: the admin sees the viewer's one like in `likes`,
    // but `liked` is about the person asking.
    json others = call("GET", path("/items/" + item), nullptr, as(admin)).body["item"];
    EXPECT_EQ(others["liked"], false);
    EXPECT_EQ(others["likes"], 1);
    EXPECT_EQ(call("GET", path("/bookmarks"), nullptr, as(viewer)).body["items"].size(), 1u);
    EXPECT_TRUE(call("GET", path("/bookmarks"), nullptr, as(admin)).body["items"].empty());
    ASSERT_EQ(call("DELETE", path("/items/" + item + "/like"), nullptr, as(viewer)).status, 200u);
    EXPECT_EQ(call("GET", path("/items/" + item), nullptr, as(viewer)).body["item"]["likes"], 0);

    // An admin files it under a category but can't retitle someone else's video.
    std::string talks = call("POST", path("/categories"), {{"name", "Talks"}}, as(admin)).body["id"];
    // The title is dropped without an error while the category in the same request takes effect,
    // so a caller has to read the answer to see what was changed.
    json changed = call("PUT", path("/items/" + item), {{"title", "Hijacked"}, {"categoryId", talks}}, as(admin)).body;
    EXPECT_EQ(changed["title"], "Quarterly town hall");
    EXPECT_EQ(changed["category"]["name"], "Talks");

    // Admins only: a member can no longer publish, and viewers never could.
    ASSERT_EQ(call("PUT", path("/settings"), {{"publishers", "admins"}}, as(admin)).status, 200u);
    EXPECT_EQ(publish(link("tok-late", "Late")).body["error"], "cant_publish");
    // The list is made for the person asking: with publishing limited to admins, the same
    // organization answers canPublish false to the member and true to the admin.
    json libraries = call("GET", "/v1/library", nullptr, as(member)).body["orgs"];
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0]["canPublish"], false);
    EXPECT_EQ(call("GET", "/v1/library", nullptr, as(admin)).body["orgs"][0]["canPublish"], true);
}

// Compares whole JSON objects, so a field that one page adds or leaves out fails the test just as
// a wrong value does. A new field on items has to be added to `expected`.
TEST_F(LibraryTest, EveryPageShowsAnItemWithTheSameFieldsAsItsOwnPage) {
    // The item is filed under the inner category, yet the loop below asks for the outer one's
    // page. It has to show up there and still name the inner category as its own.
    std::string top = call("POST", path("/categories"), {{"name", "Departments"}}, as(admin)).body["id"];
    std::string science = call("POST", path("/categories"), {{"name", "Science"}, {"parentId", top}}, as(admin)).body["id"];
    Answer published = publish(link("tok-fields", "Lab tour"), {{"description", "The new microscope"}, {"categoryId", science}});
    ASSERT_EQ(published.status, 200u) << published.body;
    std::string item = published.body["id"];
    // A second item, so that a page can hold more than the one being compared. The loop below
    // therefore finds it by id instead of taking the first.
    publish(link("tok-other", "Picnic"));
    // Two people like the item but only the viewer bookmarks and views it, which gives the 2 likes
    // and 1 view expected below.
    for (const auto& t : {viewer, admin})
        ASSERT_EQ(call("PUT", path("/items/" + item + "/like"), nullptr, as(t)).status, 200u);
    ASSERT_EQ(call("PUT", path("/items/" + item + "/bookmark"), nullptr, as(viewer)).status, 200u);
    ASSERT_EQ(call("POST", path("/items/" + item + "/view"), nullptr, as(viewer)).status, 204u);
    // The Library's switch closes comments on every item, whatever the item's own says.
    ASSERT_EQ(call("PUT", path("/settings"), {{"comments", false}}, as(admin)).status, 200u);

    // The item as the viewer must see it. Duration, width and height are null because publishing a
    // link here supplied none, and publishedAt is taken from the publish answer rather than worked
    // out.
    const json expected = {{"id", item},
                           {"title", "Lab tour"},
                           {"description", "The new microscope"},
                           {"category", {{"id", science}, {"name", "Science"}}},
                           {"creator", {{"id", user_id(member)}, {"name", "Someone"}}},
                           {"commentsOn", false},
                           {"liked", true},
                           {"likes", 2},
                           {"bookmarked", true},
                           {"preparing", false},
                           {"token", "tok-fields"},
                           {"kind", "video"},
                           {"views", 1},
                           {"publishedAt", published.body["publishedAt"]},
                           {"duration", nullptr},
                           {"width", nullptr},
                           {"height", nullptr}};
    EXPECT_EQ(call("GET", path("/items/" + item), nullptr, as(viewer)).body["item"], expected);
    // Each page reaches the item another way: the search word occurs only in its description, the
    // category is the parent of its own, and /bookmarks holds it because the viewer marked it.
    for (const std::string& page : std::vector<std::string>{"/feed", "/search?q=microscope", "/categories/" + top + "/items", "/bookmarks"}) {
        json items = call("GET", path(page), nullptr, as(viewer)).body["items"];
        auto found = std::find_if(items.begin(), items.end(), [&](const json& i) { return i["id"] == item; });
        ASSERT_NE(found, items.end()) << page;
        EXPECT_EQ(*found, expected) << page;
    }
    // Another person's marks are their own; the count is everyone's.
    json others = call("GET", path("/search?q=microscope"), nullptr, as(member)).body["items"][0];
    EXPECT_EQ(others["liked"], false);
    EXPECT_EQ(others["bookmarked"], false);
    EXPECT_EQ(others["likes"], 2);
}

TEST_F(LibraryTest, CommentsThreadOneLevelDeepAndFollowBothSwitchesWhileAdminsHideAndDelete) {
    std::string item = publish(link("tok-talk-1", "Town hall")).body["id"];
    // Fetches the thread anew at each call, as the person given, because the answer depends on who
    // asks: admins also get hidden comments.
    auto comments = [&](const std::string& token) { return call("GET", path("/items/" + item + "/comments"), nullptr, as(token)).body; };
    auto say = [&](const std::string& token, const std::string& text, const std::string& parent = "") {
        json body = {{"text", text}};
        if (!parent.empty())
            body["parentId"] = parent;
        // Leaves parentId out altogether for a top-level comment, instead of sending an empty one.
        return call("POST", path("/items/" + item + "/comments"), body, as(token));
    };
    Answer first = say(viewer, "  Great talk  ");
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(first.body["text"], "Great talk");
    EXPECT_EQ(first.body["user"]["name"], "Someone");
    std::string top = first.body["id"];
    std::string reply = say(member, "Thanks", top).body["id"];
    // A reply to a reply joins the thread instead of nesting deeper.
    EXPECT_EQ(say(viewer, "Welcome", reply).body["parentId"], top);
    // A link is refused with or without its scheme, and so is an empty text. None of the three is
    // stored, which the count of 3 below confirms: the first comment, its reply and the reply to
    // that.
    for (const char* text : {"see https://example.com", "www.example.com has more", ""})
        EXPECT_EQ(say(viewer, text).status, 400u) << text;
    EXPECT_EQ(say(viewer, "x", "no-such-comment").status, 404u);
    EXPECT_EQ(comments(member)["comments"].size(), 3u);

    // Hidden: gone for everyone but the admins, who see it marked.
    EXPECT_EQ(call("POST", path("/comments/" + reply + "/hide"), {{"hidden", true}}, as(member)).status, 403u);
    ASSERT_EQ(call("POST", path("/comments/" + reply + "/hide"), {{"hidden", true}}, as(admin)).status, 200u);
    EXPECT_EQ(comments(member)["comments"].size(), 2u);
    json seen = comments(admin)["comments"];
    ASSERT_EQ(seen.size(), 3u);
    // The right side is itself a true or false value, so this demands that the hidden reply is
    // marked and that the other two aren't.
    for (const auto& c : seen)
        EXPECT_EQ(c["hidden"], c["id"] == reply) << c;

    // The Library's switch and the item's own both stop comments, and hide what was said.
    ASSERT_EQ(call("PUT", path("/settings"), {{"comments", false}}, as(admin)).status, 200u);
    // Switched off, the thread answers with an empty list and `on` set to false, not with an
    // error. Nothing is lost: once the switch is back the viewer sees 2 comments again, the 3 less
    // the hidden reply.
    EXPECT_EQ(comments(viewer)["on"], false);
    EXPECT_TRUE(comments(viewer)["comments"].empty());
    EXPECT_EQ(say(viewer, "Hello?").body["error"], "comments_off");
    ASSERT_EQ(call("PUT", path("/settings"), {{"comments", true}}, as(admin)).status, 200u);
    EXPECT_EQ(comments(viewer)["comments"].size(), 2u);
    ASSERT_EQ(call("PUT", path("/items/" + item), {{"commentsOn", false}}, as(member)).status, 200u);
    EXPECT_EQ(say(viewer, "Hello?").status, 403u);
    // Turned on again before the deletions, since with comments off the list is empty anyway and
    // the last check would pass without anything deleted.
    ASSERT_EQ(call("PUT", path("/items/" + item), {{"commentsOn", true}}, as(member)).status, 200u);

    // Someone else's comment is the admins' to delete; deleting a thread takes its replies.
    EXPECT_EQ(call("DELETE", path("/comments/" + top), nullptr, as(member)).status, 403u);
    EXPECT_EQ(call("DELETE", path("/comments/" + top), nullptr, as(admin)).status, 204u);
    // Both later comments have `top` as their parent, so removing it empties the thread. The admin
    // is asked because admins would also see a comment that was merely hidden.
    EXPECT_TRUE(comments(admin)["comments"].empty());
}

TEST_F(LibraryTest, ReportsReachTheAdminsAndThoseAgainstTheLawTheOperatorsToo) {
    std::string item = publish(link("tok-rep-1", "Town hall")).body["id"];
    std::string other = publish(link("tok-rep-2", "Picnic")).body["id"];
    std::string said = call("POST", path("/items/" + item + "/comments"), {{"text", "Rude words"}}, as(viewer)).body["id"];
    auto report = [&](const std::string& on, const json& body) { return call("POST", path("/items/" + on + "/report"), body, as(viewer)); };
    // An unknown reason and an unknown comment are each refused before a report is stored, so the
    // admin finds exactly the three accepted below.
    EXPECT_EQ(report(item, {{"reason", "spam"}}).status, 400u);
    EXPECT_EQ(report(item, {{"reason", "other"}, {"commentId", "nope"}}).status, 404u);
    ASSERT_EQ(report(item, {{"reason", "other"}, {"commentId", said}, {"details", "Not nice"}}).status, 200u);
    ASSERT_EQ(report(other, {{"reason", "copyright"}, {"details", "My film"}}).status, 200u);
    ASSERT_EQ(report(item, {{"reason", "violence"}}).status, 200u);

    json open = call("GET", path("/reports"), nullptr, as(admin)).body["reports"];
    ASSERT_EQ(open.size(), 3u);
    // Finds a report by its reason rather than its place, so the test doesn't depend on the list's
    // order. Each reason occurs once among the three, and the result is dereferenced unchecked, so
    // look up only reasons reported above.
    auto find = [&](const std::string& reason) {
        return *std::find_if(open.begin(), open.end(), [&](const json& r) { return r["reason"] == reason; });
    };
    EXPECT_EQ(find("other")["comment"]["text"], "Rude words");
    EXPECT_EQ(find("other")["details"], "Not nice");
    EXPECT_EQ(find("copyright")["item"]["title"], "Picnic");
    // This report named no comment, so it is about the video itself and its `comment` is null.
    EXPECT_TRUE(find("violence")["comment"].is_null());
    // Only the copyright report goes on to the operators, on the video's link.
    EXPECT_EQ(LinksStore(service->database()).reports("tok-rep-2").size(), 1u);
    EXPECT_TRUE(LinksStore(service->database()).reports("tok-rep-1").empty());

    // The ids come from the list fetched above, which stays as it was while the reports are
    // settled one by one.
    std::string about_comment = find("other")["id"], about_video = find("copyright")["id"], plain = find("violence")["id"];
    // The status also says what to do: "deleted" removes the reported comment, "removed" takes the
    // video out of the Library and "dismissed" leaves both. The two refused requests don't settle
    // the report, which is still open to be dismissed below.
    EXPECT_EQ(call("POST", path("/reports/" + plain), {{"status", "deleted"}}, as(admin)).status, 400u); // no comment to delete
    EXPECT_EQ(call("POST", path("/reports/" + plain), {{"status", "whatever"}}, as(admin)).status, 400u);
    ASSERT_EQ(call("POST", path("/reports/" + about_comment), {{"status", "deleted"}}, as(admin)).status, 200u);
    // Asked as an admin, who would still see the comment if it had only been hidden.
    EXPECT_TRUE(call("GET", path("/items/" + item + "/comments"), nullptr, as(admin)).body["comments"].empty());
    ASSERT_EQ(call("POST", path("/reports/" + about_video), {{"status", "removed"}}, as(admin)).status, 200u);
    EXPECT_EQ(call("GET", path("/items/" + other), nullptr, as(admin)).status, 404u);
    ASSERT_EQ(call("POST", path("/reports/" + plain), {{"status", "dismissed"}}, as(admin)).status, 200u);
    EXPECT_EQ(call("GET", path("/items/" + item), nullptr, as(admin)).status, 200u);
    EXPECT_TRUE(call("GET", path("/reports"), nullptr, as(admin)).body["reports"].empty());
}

TEST_F(LibraryTest, CollectionsKeepTheirOrderAndOnlyTheirOwnersOrAdminsFillThem) {
    auto collection = [&](const std::string& token, const std::string& name) {
        // Converts to a string explicitly; otherwise the lambda would return a JSON value, as its
        // return type is deduced from this line.
        return call("POST", path("/collections"), {{"name", name}}, as(token)).body["id"].get<std::string>();
    };
    // One collection for each owner, so that the calls below can try the member on their own and
    // on someone else's.
    std::string onboarding = collection(member, "Onboarding"), admins = collection(admin, "Staff picks");
    // Reads the collection as the viewer, who owns neither, and keeps the order of the answer,
    // which is what most checks here are about.
    auto titles = [&](const std::string& id) {
        std::vector<std::string> out;
        json items = call("GET", path("/collections/" + id), nullptr, as(viewer)).body["items"];
        for (const auto& i : items)
            out.push_back(i["title"]);
        return out;
    };
    // Publishing with collectionIds puts the video at the end of each collection named, so two
    // publishes one after the other give "Welcome" and then "Our tools".
    std::string welcome = publish(link("tok-col-1", "Welcome"), {{"collectionIds", json::array({onboarding})}}).body["id"];
    std::string tools = publish(link("tok-col-2", "Our tools"), {{"collectionIds", json::array({onboarding})}}).body["id"];
    EXPECT_EQ(titles(onboarding), (std::vector<std::string>{"Welcome", "Our tools"}));

    // Publishing into someone else's collection is refused before anything is published.
    std::size_t before = call("GET", path("/feed"), nullptr, as(member)).body["items"].size();
    // A collection that exists but belongs to the admin gives 403, one that doesn't exist gives
    // 404. The feed keeps its size after both, so a refused publish leaves no item behind.
    Answer refused = publish(link("tok-col-3", "Not here"), {{"collectionIds", json::array({admins})}});
    EXPECT_EQ(refused.status, 403u) << refused.body;
    EXPECT_EQ(publish(link("tok-col-4", "Nowhere"), {{"collectionIds", json::array({"no-such-one"})}}).status, 404u);
    EXPECT_EQ(call("GET", path("/feed"), nullptr, as(member)).body["items"].size(), before);

    // The owner's new order holds; a list naming a video twice or one that isn't there is refused.
    ASSERT_EQ(call("PUT", path("/collections/" + onboarding + "/items"), {{"itemIds", json::array({tools, welcome})}}, as(member)).status, 200u);
    // The list sent replaces the collection's order as a whole. It has to name each video once;
    // the two refused lists below change nothing, as the repeated check of the titles shows.
    EXPECT_EQ(titles(onboarding), (std::vector<std::string>{"Our tools", "Welcome"}));
    EXPECT_EQ(call("PUT", path("/collections/" + onboarding + "/items"), {{"itemIds", json::array({tools, tools})}}, as(member)).status, 400u);
    EXPECT_EQ(call("PUT", path("/collections/" + onboarding + "/items"), {{"itemIds", json::array({"gone"})}}, as(member)).status, 404u);
    EXPECT_EQ(titles(onboarding), (std::vector<std::string>{"Our tools", "Welcome"}));

    // An admin puts the video in their own collection too; the video's page names both. The
    // creator's edit with only their collection listed leaves the admin's alone.
    ASSERT_EQ(call("PUT", path("/collections/" + admins + "/items"), {{"itemIds", json::array({welcome})}}, as(admin)).status, 200u);
    // The collections stand beside the item in the answer, not inside it.
    json in = call("GET", path("/items/" + welcome), nullptr, as(viewer)).body["collections"];
    ASSERT_EQ(in.size(), 2u) << in;
    // An empty list from the creator means none of their own collections. The video leaves the
    // member's "Onboarding" but stays in "Staff picks", which belongs to the admin.
    ASSERT_EQ(call("PUT", path("/items/" + welcome), {{"collectionIds", json::array()}}, as(member)).status, 200u);
    in = call("GET", path("/items/" + welcome), nullptr, as(viewer)).body["collections"];
    ASSERT_EQ(in.size(), 1u) << in;
    EXPECT_EQ(in[0]["name"], "Staff picks");
    EXPECT_EQ(titles(onboarding), (std::vector<std::string>{"Our tools"}));

    // Renamed and described by its owner; the video leaves it when it leaves the Library, and the
    // videos stay when the collection goes.
    json renamed = call("PUT", path("/collections/" + onboarding), {{"name", " First week "}, {"description", "Start here"}}, as(member)).body;
    // The spaces around the new name are trimmed. The empty name sent next is refused.
    EXPECT_EQ(renamed["name"], "First week");
    EXPECT_EQ(renamed["owner"]["id"], user_id(member));
    EXPECT_EQ(call("PUT", path("/collections/" + onboarding), {{"name", ""}}, as(member)).status, 400u);
    // This was the one video left in the collection, so deleting it from the Library has to leave
    // the collection empty rather than holding an entry for a missing item.
    ASSERT_EQ(call("DELETE", path("/items/" + tools), nullptr, as(member)).status, 204u);
    EXPECT_TRUE(titles(onboarding).empty());
    // The collection still holds the "Welcome" video when it is deleted, and the video's own page
    // must go on answering.
    ASSERT_EQ(call("DELETE", path("/collections/" + admins), nullptr, as(admin)).status, 204u);
    EXPECT_EQ(call("GET", path("/items/" + welcome), nullptr, as(viewer)).status, 200u);
}

TEST_F(LibraryTest, FollowingACreatorBringsTheirVideosAndTheirPageShowsTheirCollections) {
    std::string first = publish(link("tok-fol-1", "First")).body["id"];
    // The second video is published a minute later. With equal times, "newest first" wouldn't
    // settle which of the two leads.
    service->fix_clock(start_time + 60);
    std::string second = publish(link("tok-fol-2", "Second")).body["id"];
    std::string picks = call("POST", path("/collections"), {{"name", "Picks"}}, as(member)).body["id"];
    // The page is always the member's; the token only decides who is looking, which changes
    // `following`.
    auto creator = [&](const std::string& token) { return call("GET", path("/creators/" + user_id(member)), nullptr, as(token)).body; };
    json page = creator(viewer);
    // `following` is about the person asking, while `followers` and `videos` are the same for
    // everyone. Comparing the whole object also catches a field that was added or dropped.
    EXPECT_EQ(page["creator"], (json{{"id", user_id(member)}, {"name", "Someone"}, {"following", false}, {"followers", 0}, {"videos", 2}}));
    ASSERT_EQ(page["items"].size(), 2u);
    EXPECT_EQ(page["items"][0]["id"], second); // newest first
    ASSERT_EQ(page["collections"].size(), 1u);
    EXPECT_EQ(page["collections"][0]["id"], picks);

    Answer followed = call("PUT", path("/creators/" + user_id(member) + "/follow"), nullptr, as(viewer));
    ASSERT_EQ(followed.status, 200u) << followed.body;
    EXPECT_EQ(followed.body["following"], true);
    EXPECT_EQ(call("PUT", path("/creators/" + user_id(member) + "/follow"), nullptr, as(viewer)).body["followers"], 1); // twice counts once
    // The viewer's follow doesn't show as the admin's, though both look at the same creator.
    EXPECT_EQ(creator(admin)["creator"]["following"], false);
    json following = call("GET", path("/following"), nullptr, as(viewer)).body;
    ASSERT_EQ(following["creators"].size(), 1u);
    EXPECT_EQ(following["creators"][0]["id"], user_id(member));
    ASSERT_EQ(following["items"].size(), 2u);
    // Index 1 is the older video, so /following is newest first as well.
    EXPECT_EQ(following["items"][1]["id"], first);
    EXPECT_TRUE(call("GET", path("/following"), nullptr, as(admin)).body["items"].empty());

    // Someone outside the organization who never published there has no page in it.
    EXPECT_EQ(call("GET", path("/creators/" + user_id(outsider)), nullptr, as(viewer)).status, 404u);
    EXPECT_EQ(call("PUT", path("/creators/" + user_id(outsider) + "/follow"), nullptr, as(viewer)).status, 404u);
    ASSERT_EQ(call("DELETE", path("/creators/" + user_id(member) + "/follow"), nullptr, as(viewer)).status, 200u);
    following = call("GET", path("/following"), nullptr, as(viewer)).body;
    // Unfollowing takes away the creator and their videos together, since the page's videos come
    // from the creators followed.
    EXPECT_TRUE(following["creators"].empty());
    EXPECT_TRUE(following["items"].empty());
}

// Stores six broadcasts, of which two may show. Each of the other four misses one condition: a
// piece received lately, a watch page, a state that isn't over, or the right organization.
TEST_F(LibraryTest, TheLiveRowHasTheOrganizationsStreamsWithAWatchPageNowAndToCome) {
    const std::int64_t now = service->now();
    // Writes a broadcast straight into its store, as the member's. An empty watch token makes one
    // without a watch page, and an empty organization makes one outside any.
    auto broadcast = [&](const std::string& title, const std::string& state, const std::string& org_id,
                         const std::string& watch_token, std::optional<std::int64_t> start_at = std::nullopt,
                         std::int64_t last_piece_at = 0) {
        Broadcast b;
        b.id = crypto::random_id();
        b.user_id = user_id(member);
        b.org_id = org_id;
        b.kind = "live";
        b.state = state;
        b.title = title;
        b.input = "ts";
        // Two units meet here: start_at is in milliseconds, hence the * 1000 where it is passed,
        // while last_piece_at and created_at are in seconds like the service's clock.
        b.start_at = start_at;
        // Zero means that no piece has arrived, and the field is then left unset instead of
        // pointing at the year 1970.
        if (last_piece_at)
            b.last_piece_at = last_piece_at;
        b.destinations = "[]";
        b.watch = watch_token.empty() ? "" : "{}";
        b.watch_token = watch_token;
        b.created_at = now;
        BroadcastsStore(service->database()).create(b);
        return b.id;
    };
    // A piece five seconds old counts as on air. The broadcast below whose last piece is an hour
    // old is left out although its state is "live" too.
    std::string on_air = broadcast("Morning assembly", "live", org, "watch-token-live-00001", std::nullopt, now - 5);
    std::string later = broadcast("", "waiting", org, "watch-token-later-0001", (now + 3600) * 1000);
    broadcast("Gone quiet", "live", org, "watch-token-quiet-0001", std::nullopt, now - 3600); // no piece for an hour
    broadcast("No page", "live", org, "", std::nullopt, now - 5);
    // Has a watch page and the right organization, so its state alone keeps it out of both lists.
    broadcast("Finished", "ended", org, "watch-token-ended-0001");
    broadcast("Elsewhere", "live", "", "watch-token-other-0001", std::nullopt, now - 5);

    json live = call("GET", path("/live"), nullptr, as(viewer)).body;
    ASSERT_EQ(live["now"].size(), 1u) << live;
    EXPECT_EQ(live["now"][0]["id"], on_air);
    EXPECT_EQ(live["now"][0]["creator"]["id"], user_id(member));
    // Only the end is compared, as the address in front depends on how the service is set up.
    EXPECT_TRUE(live["now"][0]["watchUrl"].get<std::string>().ends_with("/w/watch-token-live-00001"));
    ASSERT_EQ(live["upcoming"].size(), 1u) << live;
    EXPECT_EQ(live["upcoming"][0]["id"], later);
    // A broadcast without a title is still listed, with the title empty; nothing is filled in for
    // it.
    EXPECT_EQ(live["upcoming"][0]["title"], "");
    EXPECT_EQ(live["upcoming"][0]["startAt"], (now + 3600) * 1000);
}

TEST_F(LibraryTest, CategoriesNestOneLevelAndTheirItemsStayWhenTheyGo) {
    std::string top = call("POST", path("/categories"), {{"name", "Departments"}}, as(admin)).body["id"];
    Answer child = call("POST", path("/categories"), {{"name", "Science"}, {"parentId", top}}, as(admin));
    ASSERT_EQ(child.status, 200u) << child.body;
    // The parent named here already has a parent, which would make a third level. The refused
    // category isn't stored, as the count of 2 below shows.
    Answer grandchild = call("POST", path("/categories"), {{"name", "Physics"}, {"parentId", child.body["id"]}}, as(admin));
    EXPECT_EQ(grandchild.status, 400u);
    EXPECT_EQ(grandchild.body["error"], "too_deep");
    EXPECT_EQ(call("GET", path("/categories"), nullptr, as(member)).body["categories"].size(), 2u);

    // Filed under the inner category, so the checks below cover a category that goes only because
    // its parent does.
    std::string item = publish(link("tok-cat", "Lab tour"), {{"categoryId", child.body["id"]}}).body["id"];
    // A top-level category lists what's in the ones inside it.
    EXPECT_EQ(call("GET", path("/categories/" + top + "/items"), nullptr, as(viewer)).body["items"].size(), 1u);
    // Deleting the parent takes the inner category along, and the list ends up empty. The video
    // stays, with its category cleared to null.
    ASSERT_EQ(call("DELETE", path("/categories/" + top), nullptr, as(admin)).status, 204u);
    EXPECT_TRUE(call("GET", path("/categories"), nullptr, as(member)).body["categories"].empty());
    json kept = call("GET", path("/items/" + item), nullptr, as(member)).body["item"];
    EXPECT_TRUE(kept["category"].is_null());
}

// Follows one recording all the way: listed and playable for its owner, published while still
// preparing, converted, then watched through its link and found by its spoken words. The order
// matters, since several checks hold only before or only after the conversion.
TEST_F(LibraryTest, ASyncedRecordingIsPreparedInTheBackgroundThenPlaysFromItsLinkAndIsFoundByWhatIsSaid) {
    // VP8 in WebM, so the H.264 found at the end can't be the original handed through unchanged.
    const std::string video = clip("webm");
    std::string file = synced("Videos/Lab tour.webm", video, "video/webm");
    // The transcript belongs to the recording by name alone: the same path with ".transcript.json"
    // added. Its two segments let the search below try words from both.
    synced("Videos/Lab tour.webm.transcript.json",
           json{{"segments", {{{"text", "Today we look at photosynthesis"}}, {{"text", "in the greenhouse"}}}}}.dump(),
           "application/json");
    synced("Notes/plan.txt", "not media", "text/plain");

    json mine = call("GET", path("/mine"), nullptr, as(member)).body;
    ASSERT_EQ(mine["synced"].size(), 1u) << mine; // videos and sounds only
    // `name` is the last part of the path, and `published` stays null until an item is made from
    // the file. Three files were synced, but neither the transcript nor the note is listed.
    EXPECT_EQ(mine["synced"][0], (json{{"fileId", file}, {"path", "Videos/Lab tour.webm"}, {"name", "Lab tour.webm"},
                                       {"contentType", "video/webm"}, {"published", nullptr}}));
    // The address is absolute, so the part from "/v1/" on is cut out to send it to the test's
    // service. That call carries no sign-in headers: the address itself is enough to play the
    // file.
    std::string play = call("GET", path("/mine/" + file + "/play"), nullptr, as(member)).body["url"];
    EXPECT_EQ(call("GET", play.substr(play.find("/v1/"))).raw.body(), video);

    Answer published = call("POST", path("/publish"), {{"fileId", file}, {"title", "Lab tour"}, {"width", 320}, {"height", 240}, {"duration", 2.0}}, as(member));
    ASSERT_EQ(published.status, 200u) << published.body;
    EXPECT_EQ(published.body["preparing"], true);
    // No link exists until the web copy is ready, so there is no token yet. The duration can be
    // shown already because it came with the request.
    EXPECT_TRUE(published.body["token"].is_null());
    EXPECT_EQ(published.body["duration"], 2.0);
    std::string item = published.body["id"];
    // One recording can be published once at a time, even while the first item is still preparing.
    EXPECT_EQ(call("POST", path("/publish"), {{"fileId", file}, {"title", "Again"}}, as(member)).status, 409u);
    // This file is already published, yet bad numbers answer 400 and not 409, so the fields are
    // checked before the file's state.
    for (const json& bad : {json{{"fileId", file}, {"title", "x"}, {"width", -1}}, json{{"fileId", file}, {"title", "x"}, {"duration", "long"}}})
        EXPECT_EQ(call("POST", path("/publish"), bad, as(member)).status, 400u) << bad;
    // The transcript's words can be searched only after the preparation below, which is why the
    // same search is repeated there.
    EXPECT_TRUE(call("GET", path("/search?q=photosynthesis"), nullptr, as(viewer)).body["items"].empty());

    // The test drives the preparation by hand. Each prepare_next() takes one waiting item and
    // answers whether there was one, so the second call gives false.
    LibraryWebCopies copies(*service, "ffmpeg");
    ASSERT_TRUE(copies.prepare_next());
    EXPECT_FALSE(copies.prepare_next()); // nothing else waits
    json ready = call("GET", path("/items/" + item), nullptr, as(viewer)).body["item"];
    EXPECT_EQ(ready["preparing"], false);
    ASSERT_TRUE(ready["token"].is_string()) << ready;
    // An item that went well has no `failure` field at all, rather than one set to null.
    EXPECT_FALSE(ready.contains("failure"));

    // The link's manifest names an H.264 copy in the organization's storage that anyone with
    // the link can play.
    std::string token = ready["token"];
    auto link = LinksStore(service->database()).find(token);
    ASSERT_TRUE(link);
    // Unlike the personal links made by the link() helper, this one belongs to the organization.
    EXPECT_EQ(link->org_id, org);
    json manifest = json::parse(*service->objects().get(link->manifest_object_id));
    EXPECT_EQ(manifest["kind"], "video");
    EXPECT_EQ(manifest["video"]["contentType"], "video/mp4");
    EXPECT_EQ(manifest["video"]["width"], 320);
    // Looks the copy up by the key the manifest names, under the member and the organization
    // together, so a key that leads nowhere fails here.
    auto copy = ObjectsStore(service->database(), service->objects()).find_object_by_key(user_id(member), org, manifest["video"]["key"]);
    ASSERT_TRUE(copy);
    // Asks ffprobe for the codec of the first video stream only; csv=p=0 prints the bare name
    // without a section label. The quotes keep a path with spaces in one piece.
    std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
                        *service->objects().path_of(copy->id) + "'";
    // The pipe is closed by pclose on every way out, including an ASSERT that returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(probe.c_str(), "r"), pclose);
    char codec[32] = {};
    ASSERT_TRUE(fgets(codec, sizeof codec, pipe.get()));
    // fgets keeps the line's end, hence the newline in the expected text.
    EXPECT_EQ(std::string(codec), "h264\n");

    // The two words were spoken in different segments, so a search has to cover the transcript as
    // a whole and not one segment at a time.
    json found = call("GET", path("/search?q=photosynthesis greenhouse"), nullptr, as(viewer)).body["items"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["id"], item);
    mine = call("GET", path("/mine"), nullptr, as(member)).body;
    // The synced entry now names the item made from it, where it had null before, and the item is
    // listed beside it under `items`.
    EXPECT_EQ(mine["synced"][0]["published"], item);
    ASSERT_EQ(mine["items"].size(), 1u);
    EXPECT_EQ(mine["items"][0]["id"], item);
    // An edit keeps what is said searchable.
    ASSERT_EQ(call("PUT", path("/items/" + item), {{"title", "Greenhouse tour"}}, as(member)).status, 200u);
    // The word isn't in the new title, so finding it shows that saving an edit keeps the
    // transcript in the search.
    EXPECT_EQ(call("GET", path("/search?q=photosynthesis"), nullptr, as(viewer)).body["items"].size(), 1u);
}

TEST_F(LibraryTest, ARecordingThatCantBeCopiedOrWasDeletedSaysSoAndIsNotTriedAgain) {
    struct Case {
        const char* name;
        std::string bytes;
        bool deleted;
        const char* failure;
    };
    // The first case fails because of its content. The second has a real clip, so that its failure
    // can only come from the deletion.
    const std::vector<Case> cases = {
        {"garbage", "not a video at all", false, "Velmora couldn't make a copy of this recording that plays on the web."},
        {"deleted", clip("mp4"), true, "The synced recording was deleted before it was ready."},
    };
    LibraryWebCopies copies(*service, "ffmpeg");
    for (const auto& c : cases) {
        std::string file = synced(std::string("Videos/") + c.name + ".mp4", c.bytes, "video/mp4");
        Answer published = call("POST", path("/publish"), {{"fileId", file}, {"title", c.name}}, as(member));
        ASSERT_EQ(published.status, 200u) << published.body;
        // Deleted after publishing and before preparing, the gap in which a person could remove
        // the file. The mark goes directly into the table, so its row remains.
        if (c.deleted)
            service->database().query("UPDATE sync_files SET deleted = 'deleted', deleted_at = 1 WHERE id = $1", {file});
        // True means an item was taken up, not that it went well. The false after it shows that a
        // failed item isn't offered again.
        ASSERT_TRUE(copies.prepare_next()) << c.name;
        EXPECT_FALSE(copies.prepare_next()) << c.name;
        json item = call("GET", path("/items/" + std::string(published.body["id"])), nullptr, as(member)).body["item"];
        // A failed item still says it is preparing and has no token; the `failure` text is what
        // tells it from one that is waiting.
        EXPECT_EQ(item["preparing"], true) << c.name;
        EXPECT_TRUE(item["token"].is_null()) << c.name;
        // Only the beginning is compared, so details after it don't matter.
        EXPECT_TRUE(std::string(item["failure"]).starts_with(c.failure)) << item;
    }
    // A claim another process stopped renewing is taken up again.
    std::string file = synced("Videos/late.mp4", clip("mp4"), "video/mp4");
    std::string item = call("POST", path("/publish"), {{"fileId", file}, {"title", "Late"}}, as(member)).body["id"];
    // Stands in for another process that claimed the item just now. While that claim is fresh,
    // prepare_next() finds nothing to do.
    service->database().query("UPDATE library_items SET prepare_claimed_at = $2 WHERE id = $1", {item, service->now()});
    EXPECT_FALSE(copies.prepare_next());
    // Moves the clock past the claim's term, after which the same item is free to be taken and is
    // finished normally.
    service->fix_clock(start_time + web_copy_claim_seconds + 1);
    EXPECT_TRUE(copies.prepare_next());
    EXPECT_EQ(call("GET", path("/items/" + item), nullptr, as(member)).body["item"]["preparing"], false);
}

// The tests of this class run once for each database named at the end of the file. They use the
// stores directly instead of the routes, so both search implementations must give the same
// results.
class LibrarySearchTest : public testing::DatabaseTest {
  protected:
    LibrarySearchTest() : DatabaseTest("library") {}
};

TEST_P(LibrarySearchTest, FindsEveryWordInTitlesAndDescriptionsOfItsOwnOrganizationOnly) {
    auto user = *store->create_user("ann@example.com", "Ann", "h", true, 1);
    OrgsStore orgs(*database);
    // Two organizations in one database, so a search that ignored the organization would also
    // return "Budget review".
    Org acme = orgs.create("Acme", 1000, 1), other = orgs.create("Other", 1000, 1);
    LibraryStore library(*database);
    struct Made {
        const char* id;
        const Org* org;
        const char* title;
        const char* description;
    };
    // "budget" occurs in two descriptions of Acme and in the other organization's title, which
    // makes it the word that tests the separation. All items have the same publishing time, so
    // their order isn't settled by it.
    for (const Made& m : std::vector<Made>{{"a1", &acme, "Quarterly town hall", "Budget and hiring"},
                                           {"a2", &acme, "Lab tour", "The new microscope, and the budget"},
                                           {"a3", &acme, "Picnic", "Sandwiches"},
                                           {"b1", &other, "Budget review", ""}}) {
        LibraryItem i;
        i.id = m.id;
        i.org_id = m.org->id;
        i.user_id = user.id;
        i.kind = "video";
        i.title = m.title;
        i.description = m.description;
        i.published_at = 1;
        library.add_item(i);
    }
    struct Query {
        std::string q;
        std::vector<std::string> ids; // sorted
    };
    // All words have to occur, in title or description and in any case: "BUDGET microscope" leaves
    // a2, as a1 lacks the second word. Text that would be syntax to a full-text engine is taken as
    // plain words, and a blank query finds nothing rather than everything.
    for (const Query& query : std::vector<Query>{{"budget", {"a1", "a2"}},
                                                 {"BUDGET microscope", {"a2"}},
                                                 {"town \"hall", {"a1"}},  // a quote is text, not syntax
                                                 {"budget OR picnic", {}}, // so is an operator
                                                 {"   ", {}},
                                                 {"sandwiches", {"a3"}}}) {
        auto ids = library.search(acme.id, query.q, 0, 10);
        // Sorted because this test is about which items match, not in what order.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, query.ids) << query.q;
    }
    auto renamed = *library.item(acme.id, "a3");
    renamed.title = "Summer picnic budget";
    // Saving has to update what is searched as well as the item: "summer" is only in the new
    // title, and after the deletion it must find nothing.
    library.save_item(renamed);
    EXPECT_EQ(library.search(acme.id, "summer", 0, 10), (std::vector<std::string>{"a3"}));
    library.delete_item("a3");
    EXPECT_TRUE(library.search(acme.id, "summer", 0, 10).empty());

    // What a result carries besides its item, for the one who searched.
    ASSERT_TRUE(library.mark("likes", "a1", user.id, true, 1));
    // found() searches as search() does but returns the items with their creator's name, counts
    // and the marks of the person given.
    auto found = library.found(acme.id, user.id, "town", 0, 10);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].item.title, "Quarterly town hall");
    EXPECT_EQ(found[0].creator_name, "Ann");
    EXPECT_EQ(found[0].likes, 1);
    EXPECT_TRUE(found[0].liked);
    EXPECT_FALSE(found[0].bookmarked);
    EXPECT_TRUE(found[0].comments_open);
    // The item has no category, so the name is absent rather than an empty string.
    EXPECT_FALSE(found[0].category_name);
    // The same result for another person id: the item is found, but the like isn't theirs.
    EXPECT_FALSE(library.found(acme.id, "someone-else", "town", 0, 10)[0].liked);
}

// The database's name becomes the end of each test's name. googletest allows only letters, digits
// and underscores there, which a further value has to respect.
INSTANTIATE_TEST_SUITE_P(Databases, LibrarySearchTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace cloud
