// Organizations over the service's routes: who may call what, invite codes, settings that bind
// members, files moved into an organization's storage and out, and leaving.
#include "links_store.hpp"
#include "objects_store.hpp"
#include "dns_server.hpp"
#include "org_domains_store.hpp"
#include "service_fixture.hpp"

namespace cloud {
namespace {

using testing::Answer;
using testing::Headers;

// Each test starts with one organization, Acme, holding an admin, a member and a viewer, plus an
// outsider and an operator who aren't in it. Files can be put straight into storage with stored(),
// past the upload limits, so that a test can set up any amount of use.
class OrgsTest : public testing::ServiceFixture {
  protected:
    // Ann must have signed up before the organization is made, as it names its admin by address.
    // The pool of 1000 bytes is small on purpose: several tests go over it with a few hundred
    // bytes.
    void SetUp() override {
        ServiceFixture::SetUp();
        op = sign_up("op@example.com");
        service->database().query("UPDATE users SET admin = 1 WHERE id = $1", {user_id(op)});
        admin = sign_up("ann@example.com");
        member = sign_up("bob@example.com");
        viewer = sign_up("vic@example.com");
        outsider = sign_up("out@example.com");
        for (const auto& t : {admin, member, viewer, outsider})
            EXPECT_EQ(call("POST", "/v1/me/policy", nullptr, as(t)).status, 200u);
        Answer made = call("POST", "/v1/admin/orgs",
                           {{"name", "Acme"}, {"adminEmail", "ann@example.com"}, {"poolBytes", 1000}},
                           as(op));
        ASSERT_EQ(made.status, 200u) << made.body;
        org = made.body["id"];
        // Both join by code, like real people, so every test begins with four entries in the
        // activity log: two codes made and two people joined. The paging test counts on that
        // number.
        join(member, code("member"));
        join(viewer, code("viewer"));
    }

    // Makes an invite as the admin and returns its code. The role is set after the extra fields,
    // so it wins over a role given in them. An answer without a code gives an empty string, which
    // then fails to join.
    std::string code(const std::string& role, const json& extra = json::object()) {
        json body = extra;
        body["role"] = role;
        Answer a = call("POST", "/v1/orgs/" + org + "/invites", body, as(admin));
        EXPECT_EQ(a.status, 200u) << a.body;
        return a.body.value("code", "");
    }
    Answer join(const std::string& token, const std::string& code) {
        return call("POST", "/v1/orgs/join", {{"code", code}}, as(token));
    }
    // Stores a file for the token's owner; an empty org_id means their own storage. With bytes
    // given, the size argument is ignored and the recorded size is that of the bytes, which is why
    // manifests pass 0. Otherwise the file is filled with that many x's.
    StoredObject stored(const std::string& token, const std::string& org_id, const std::string& key,
                        std::int64_t size, const std::string& bytes = "") {
        ObjectsStore records(service->database(), service->objects());
        std::string content = bytes.empty() ? std::string(size, 'x') : bytes;
        StoredObject o{service->objects().put(content), user_id(token), org_id, key,
                       static_cast<std::int64_t>(content.size()), "video/mp4", "", service->now()};
        records.add_object(o);
        return o;
    }
    json me(const std::string& token) { return call("GET", "/v1/me", nullptr, as(token)).body; }
    std::string path(const std::string& rest = "") { return "/v1/orgs/" + org + rest; }
    // The kinds on the first page of the activity log, newest first, as the admin sees them. A
    // page holds 50 entries, so older ones aren't included.
    std::vector<std::string> activity_kinds() {
        std::vector<std::string> kinds;
        Answer a = call("GET", path("/activity"), nullptr, as(admin));
        EXPECT_EQ(a.status, 200u) << a.body;
        for (const auto& e : a.body["entries"])
            kinds.push_back(e["kind"]);
        return kinds;
    }

    // All but org are sign-in tokens; org is the organization's id.
    std::string op, admin, member, viewer, outsider, org;
};

// One row for each call and one column for each caller. An outsider gets 404 and not 403, so the
// refusal doesn't confirm that the organization exists.
TEST_F(OrgsTest, EveryCallAnswersEachKindOfCallerAsItsRoleAllows) {
    // The operator viewing as the admin: a separate column, as it has the admin's eyes but not the
    // admin's rights to change things.
    std::string view_as =
        call("POST", "/v1/admin/users/" + user_id(admin) + "/impersonate", nullptr, as(op)).body["token"];
    struct Caller {
        const char* name;
        Headers headers;
    };
    // The order is that of the columns in the table below, so a caller added here needs a status
    // in the same place in each row.
    const std::vector<Caller> callers = {{"admin", as(admin)},       {"member", as(member)},
                                         {"viewer", as(viewer)},     {"outsider", as(outsider)},
                                         {"operator", as(op)},       {"view-as", as(view_as)},
                                         {"signed out", Headers{}}};
    struct Case {
        const char* method;
        std::string target;
        json body;
        std::vector<unsigned> expected; // in the order of `callers`
    };
    // The operator's own sign-in reads the organization but gets 404 on changes, while view-as
    // gets 403 on them. Rows build on each other: the domain is added before its role is set. The
    // last row makes the outsider admin of another organization, so it has to stay last.
    const std::vector<Case> cases = {
        {"GET", path(), nullptr, {200, 200, 200, 404, 404, 200, 401}},
        // An operator viewing as the admin reads but changes nothing.
        {"PUT", path(), {{"uploads", "everyone"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"GET", path("/members"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        {"GET", path("/invites"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        {"POST", path("/invites"), {{"role", "member"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"GET", path("/activity"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        {"GET", path("/usage"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        {"PUT", path("/members/" + user_id(viewer)), {{"role", "viewer"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"POST", path("/files/delete"), {{"ids", json::array()}}, {200, 403, 403, 404, 404, 403, 401}},
        {"GET", path("/files"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        {"GET", path("/domains"), nullptr, {200, 403, 403, 404, 404, 200, 401}},
        {"POST", path("/domains"), {{"domain", "acme.test"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"PUT", path("/domains/acme.test"), {{"role", "viewer"}}, {200, 403, 403, 404, 404, 403, 401}},
        {"POST", "/v1/admin/orgs", {{"name", "Other"}, {"adminEmail", "out@example.com"}}, {403, 403, 403, 403, 200, 403, 401}},
    };
    // The admin comes first in each row, so the refused callers meet data that the allowed call
    // has already changed.
    for (const auto& c : cases)
        for (std::size_t i = 0; i < callers.size(); ++i) {
            Answer a = call(c.method, c.target, c.body, callers[i].headers);
            EXPECT_EQ(a.status, c.expected[i]) << c.method << " " << c.target << " as " << callers[i].name << ": " << a.body;
        }
    // The admin's own change is theirs; the operator's view left no entry.
    auto entries = call("GET", path("/activity"), nullptr, as(admin)).body["entries"];
    ASSERT_FALSE(entries.empty());
    // The calls after this one in the table left no entry, and neither did deleting an empty list
    // of files, which came between the role and the domain.
    EXPECT_EQ(entries[0]["kind"], "domain.added");
    EXPECT_EQ(entries[1]["kind"], "role");
    EXPECT_EQ(entries[1]["actor"], "Someone");
    // Changed by the admin's own sign-in, so it isn't marked as the operator's doing.
    EXPECT_EQ(entries[1]["byOperator"], false);
    EXPECT_EQ(entries[2]["kind"], "invite.made");
}

// Follows a code with a single use, then one that is deleted and one that runs out. In the end
// each of them is refused in the same way as a code that never existed.
TEST_F(OrgsTest, ACodeMakesItsRoleAndIsCountedUpToItsUses) {
    json people = call("GET", path("/members"), nullptr, as(admin)).body["members"];
    ASSERT_EQ(people.size(), 3u);
    for (const auto& p : people) {
        std::string expected = p["email"] == "ann@example.com" ? "admin" : p["email"] == "bob@example.com" ? "member" : "viewer";
        EXPECT_EQ(p["role"], expected);
        // How someone came in is kept next to the role: the first admin was named by the operator,
        // the others used a code.
        EXPECT_EQ(p["via"], p["email"] == "ann@example.com" ? "admin" : "code");
    }
    // Good for one person; the second to try it must be turned away.
    std::string once = code("member", {{"maxUses", 1}, {"note", "for Dan"}});
    std::string dan = sign_up("dan@example.com"), eve = sign_up("eve@example.com");
    // Typed in lower case with spaces, as people do.
    std::string typed = " " + once + " ";
    std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
    Answer joined = join(dan, typed);
    ASSERT_EQ(joined.status, 200u) << joined.body;
    EXPECT_EQ(joined.body["org"]["name"], "Acme");
    // The wording depends on the organization's leaving setting, here the default, under which
    // shared files stay.
    EXPECT_EQ(joined.body["leaving"], "What you share in Acme's storage stays with Acme if you leave.");
    // The code is used up by now, yet Dan gets 200: being in already is checked before the code's
    // uses.
    EXPECT_EQ(join(dan, once).status, 200u); // already in: nothing used
    // A used-up code and an unknown one answer alike.
    EXPECT_EQ(join(eve, once).status, 404u);
    EXPECT_EQ(join(eve, "NOPE-NOPE-NOPE").status, 404u);

    std::string week = code("viewer", {{"expiresInDays", 7}});
    std::string gone = code("viewer");
    json invites = call("GET", path("/invites"), nullptr, as(admin)).body["invites"];
    auto used = std::find_if(invites.begin(), invites.end(), [&](const json& i) { return i["code"] == once; });
    ASSERT_NE(used, invites.end());
    // Still one after Dan joined twice.
    EXPECT_EQ((*used)["uses"], 1);
    EXPECT_EQ((*used)["note"], "for Dan");
    EXPECT_EQ(call("DELETE", path("/invites/" + gone), nullptr, as(admin)).status, 204u);
    EXPECT_EQ(join(eve, gone).status, 404u);
    auto kinds = activity_kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "invite.deleted");
    // Bob, Vic and Dan. Dan's second try added no entry.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "joined"), 3);
    // A week later the week's code no longer works.
    service->fix_clock(start_time + 8 * 86400);
    EXPECT_EQ(join(eve, week).body["error"], "invite_not_found");
}

// Goes through the reasons an upload can be refused, from the narrowest to the widest: not in the
// organization, only a viewer, the pool, the person's own limit and last sharing turned off
// altogether.
TEST_F(OrgsTest, TheAccountAnswerCarriesEachOrganizationAndSharingOffStopsUploads) {
    json entry = me(member)["orgs"][0];
    EXPECT_EQ(entry["name"], "Acme");
    EXPECT_EQ(entry["role"], "member");
    EXPECT_EQ(entry["storage"]["canUpload"], true);
    // By default a viewer can look but not upload, and the account answer says so before anything
    // is tried.
    EXPECT_EQ(me(viewer)["orgs"][0]["storage"]["canUpload"], false);
    EXPECT_TRUE(me(outsider)["orgs"].empty());
    json upload = {{"name", "shared/a/talk.mp4"}, {"size", 100}, {"contentType", "video/mp4"}, {"orgId", org}};
    EXPECT_EQ(call("POST", "/v1/uploads", upload, as(member)).status, 200u);
    EXPECT_EQ(call("POST", "/v1/uploads", upload, as(outsider)).body["error"], "org_not_found");
    EXPECT_EQ(call("POST", "/v1/uploads", upload, as(viewer)).body["error"], "org_no_uploads");
    // Twice the pool of 1000 bytes.
    upload["size"] = 2000;
    EXPECT_EQ(call("POST", "/v1/uploads", upload, as(member)).body["error"], "org_full");

    ASSERT_EQ(call("PUT", path("/members/" + user_id(member)), {{"limitBytes", 50}}, as(admin)).status, 200u);
    // 60 bytes would fit the pool but not Bob's limit of 50, so the error names the limit and not
    // the pool.
    upload["size"] = 60;
    EXPECT_EQ(call("POST", "/v1/uploads", upload, as(member)).body["error"], "org_limit");
    EXPECT_EQ(me(member)["orgs"][0]["storage"]["perPersonBytes"], 50);

    // Unlike the limits above, this binds what members do with their own storage as well.
    ASSERT_EQ(call("PUT", path(), {{"sharingOff", true}}, as(admin)).status, 200u);
    EXPECT_EQ(me(member)["sharingOff"], true);
    EXPECT_EQ(me(outsider)["sharingOff"], false);
    // Has no orgId, so it is an upload to the person's own space. The member is refused all the
    // same, and the outsider isn't.
    json own = {{"name", "shared/b/x.mp4"}, {"size", 10}, {"contentType", "video/mp4"}};
    Answer refused = call("POST", "/v1/uploads", own, as(member));
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body["message"], "Your organization has turned off sharing from Velmora.");
    EXPECT_EQ(call("POST", "/v1/uploads", own, as(outsider)).status, 200u);
}

// The rule may only be turned on by an admin who meets it, or that admin would be shut out by
// their own change.
TEST_F(OrgsTest, AdminsWithoutTwoStepAreKeptOutOnceTheOrganizationAsksForIt) {
    EXPECT_EQ(call("PUT", path(), {{"adminTwoFactor", true}}, as(admin)).body["error"], "two_factor_first");
    EXPECT_EQ(activity_kinds().front(), "joined"); // the refused change left no entry
    // Set in the table directly, as the steps of setting up two-step sign-in aren't what is tested
    // here.
    service->database().query("UPDATE users SET two_factor = 1 WHERE id = $1", {user_id(admin)});
    ASSERT_EQ(call("PUT", path(), {{"adminTwoFactor", true}}, as(admin)).status, 200u);
    // Bob becomes an admin after the rule is on, without two-step sign-in himself. That is the
    // case the rule must catch.
    ASSERT_EQ(call("PUT", path("/members/" + user_id(member)), {{"role", "admin"}}, as(admin)).status, 200u);
    Answer refused = call("GET", path("/members"), nullptr, as(member));
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body["error"], "two_factor_required");
    // Only the admin's calls are closed to him; what any member may read still opens.
    EXPECT_EQ(call("GET", path(), nullptr, as(member)).status, 200u);
}

// A link ties a manifest and its media together, so they can't be deleted singly or end up in
// different places. The unlinked clip shows the other side: it stays behind on a move, and can be
// downloaded and deleted.
TEST_F(OrgsTest, FilesMoveWithTheirLinkRefuseDeletionWhileLinkedAndDownloadBySignedAddress) {
    // Names the media by the key it is stored under below, which is how the two are found to
    // belong together.
    std::string text = json{{"media", {"shared/s1/talk.mp4"}}}.dump();
    StoredObject manifest = stored(member, "", "shared/s1/manifest.json", 0, text);
    StoredObject media = stored(member, "", "shared/s1/talk.mp4", 300);
    StoredObject loose = stored(member, "", "shared/s2/clip.mp4", 40);
    // The link points at the manifest only; that the video is in use follows from what the
    // manifest lists.
    Link link;
    link.token = "tok1";
    link.user_id = user_id(member);
    link.manifest_object_id = manifest.id;
    link.created_at = service->now();
    LinksStore(service->database()).create(link);

    json files = call("GET", "/v1/objects?limit=50&offset=0", nullptr, as(member)).body["files"];
    ASSERT_EQ(files.size(), 3u);
    for (const auto& f : files)
        EXPECT_EQ(f["linked"], f["id"] != loose.id) << f;
    Answer kept = call("DELETE", "/v1/objects/" + media.id, nullptr, as(member));
    // 409, as the file may be deleted once the link is off.
    EXPECT_EQ(kept.status, 409u);
    EXPECT_EQ(kept.body["message"], "A share link uses this file. Turn the link off first.");

    // The media and its manifest move together, so the link still finds its files.
    ASSERT_EQ(call("POST", "/v1/objects/" + media.id + "/move", {{"orgId", org}}, as(member)).status, 200u);
    ObjectsStore records(service->database(), service->objects());
    // Only the video was named in the call, and its manifest came along.
    EXPECT_EQ(records.find_object(manifest.id)->org_id, org);
    EXPECT_EQ(records.find_object(loose.id)->org_id, "");
    // The link itself belongs to the organization now too.
    EXPECT_EQ(LinksStore(service->database()).find("tok1")->org_id, org);
    // Too big for the pool, and not someone else's to move.
    StoredObject big = stored(member, "", "shared/s3/big.mp4", 900);
    EXPECT_EQ(call("POST", "/v1/objects/" + big.id + "/move", {{"orgId", org}}, as(member)).body["error"], "org_full");
    EXPECT_EQ(call("POST", "/v1/objects/" + loose.id + "/move", {{"orgId", org}}, as(outsider)).status, 404u);
    // A null organization moves the files back to the person's own storage, the manifest again
    // with its video.
    ASSERT_EQ(call("POST", "/v1/objects/" + media.id + "/move", {{"orgId", nullptr}}, as(member)).status, 200u);
    EXPECT_EQ(records.find_object(manifest.id)->org_id, "");

    std::string url = call("GET", "/v1/objects/" + loose.id + "/download", nullptr, as(member)).body["url"];
    // The address is complete, with a host; call() takes only the path and query.
    std::string target = url.substr(url.find("/v1/"));
    // Sent with no sign-in: the signature in the address is what lets it through.
    Answer got = call("GET", target);
    EXPECT_EQ(got.status, 200u);
    // The name offered is the last part of the file's key.
    EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"clip.mp4\"");
    // The same signature with another file's id. It must be refused, or one address would open any
    // file whose id is known.
    std::string forged = target;
    forged.replace(forged.find(loose.id), loose.id.size(), media.id);
    EXPECT_EQ(call("GET", forged).status, 403u);
    EXPECT_EQ(call("DELETE", "/v1/objects/" + loose.id, nullptr, as(member)).status, 204u);
    // The signature is still good, but the file is gone.
    EXPECT_EQ(call("GET", target).status, 404u);
    service->fix_clock(start_time + 2 * 86400);
    // The file is gone here as well, yet the answer is about the address, so its age is checked
    // before the file is looked for.
    EXPECT_EQ(call("GET", target).body["error"], "address_expired");
}

// With the setting on "goes", files shared in the organization's storage follow the person who
// leaves, but only for a time: they are marked with where they came from and when they will be
// deleted.
TEST_F(OrgsTest, LeavingKeepsAnAdminAndMarksFilesThatGoWithTheLeaver) {
    // Ann is the only admin, so her leaving would give an organization that nobody could run.
    Answer last = call("DELETE", path("/members/" + user_id(admin)), nullptr, as(admin));
    EXPECT_EQ(last.status, 409u);
    EXPECT_EQ(last.body["error"], "last_admin");
    ASSERT_EQ(call("PUT", path(), {{"leaving", "goes"}}, as(admin)).status, 200u);
    // In the organization's storage but put there by Bob, which is what makes it his to take.
    StoredObject mine = stored(member, org, "shared/m/talk.mp4", 10);
    // Bob takes himself out, which needs no admin.
    ASSERT_EQ(call("DELETE", path("/members/" + user_id(member)), nullptr, as(member)).status, 200u);
    EXPECT_TRUE(me(member)["orgs"].empty());
    json files = call("GET", "/v1/objects", nullptr, as(member)).body["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["leftOrg"]["name"], "Acme");
    // Thirty days from leaving.
    EXPECT_EQ(files[0]["leftOrg"]["deletesAt"], start_time + 30 * 86400);
    EXPECT_EQ(call("GET", path(), nullptr, as(member)).status, 404u);

    json usage = call("GET", path("/usage"), nullptr, as(admin)).body["people"];
    auto left = std::find_if(usage.begin(), usage.end(), [](const json& p) { return p["email"] == "bob@example.com"; });
    ASSERT_NE(left, usage.end());
    // Someone who has left is still listed while their files are there, so the admin can see what
    // the bytes belong to.
    EXPECT_EQ((*left)["member"], false);
    EXPECT_EQ((*left)["bytes"], 10);
    auto kinds = activity_kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "left");
    EXPECT_EQ(kinds[1], "setting");
    (void)mine;
}

// Syncing a file takes three calls: announce it, send the bytes to the address given, then commit.
// The test does this once as a member, and then checks that turning sharing off stops the first
// step but not reading.
TEST_F(OrgsTest, AMemberSyncsIntoTheOrganizationUntilSharingGoesOffWhilePullsGoOn) {
    std::string bytes = "hello organization";
    std::string hash = crypto::sha256_hex(bytes);
    // The space is the organization's id, and the hash is that of the bytes sent later. The commit
    // must name the same path and hash.
    json start = {{"space", org}, {"path", "Recordings/Video/a.txt"}, {"size", bytes.size()},
                  {"hash", hash}, {"contentType", "text/plain"}};
    // A viewer and an outsider get the same error: neither has this space to write to.
    EXPECT_EQ(call("POST", "/v1/sync/files", start, as(viewer)).body["error"], "no_space");
    EXPECT_EQ(call("POST", "/v1/sync/files", start, as(outsider)).body["error"], "no_space");
    Answer started = call("POST", "/v1/sync/files", start, as(member));
    ASSERT_EQ(started.status, 200u) << started.body;
    ASSERT_EQ(put_stream(started.body["upload"]["url"], bytes).status, 200u);
    // Base 0, as nothing has been committed at this path before. The object id comes from the
    // announcing call.
    json commit = {{"space", org}, {"path", "Recordings/Video/a.txt"}, {"base", 0},
                   {"objectId", started.body["upload"]["id"]}, {"hash", hash}, {"device", "Linux computer"}};
    Answer committed = call("POST", "/v1/sync/commit", commit, as(member));
    ASSERT_EQ(committed.status, 200u) << committed.body;
    // It counts against the organization, and an admin sees it in the same space.
    EXPECT_EQ(me(member)["orgs"][0]["storage"]["usedBytes"], bytes.size());
    // After 0 means from the beginning, so the one file must be there although someone else synced
    // it.
    Answer seen = call("GET", "/v1/sync/changes?space=" + org + "&after=0", nullptr, as(admin));
    ASSERT_EQ(seen.body["files"].size(), 1u);
    std::string file_id = seen.body["files"][0]["id"];
    EXPECT_EQ(call("GET", "/v1/sync/files/" + file_id + "/download", nullptr, as(admin)).status, 200u);
    // 404, as if the file didn't exist.
    EXPECT_EQ(call("GET", "/v1/sync/files/" + file_id + "/download", nullptr, as(outsider)).status, 404u);

    ASSERT_EQ(call("PUT", path(), {{"sharingOff", true}}, as(admin)).status, 200u);
    // A new path, so that the refusal is about sharing and not about a file that is already there.
    start["path"] = "Recordings/Video/b.txt";
    Answer refused = call("POST", "/v1/sync/files", start, as(member));
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body["error"], "sharing_off");
    // What was synced before stays listed and can still be downloaded, so members' computers keep
    // their copies up to date.
    EXPECT_EQ(call("GET", "/v1/sync/changes?space=" + org + "&after=0", nullptr, as(member)).body["files"].size(), 1u);
    EXPECT_EQ(call("GET", "/v1/sync/files/" + file_id + "/download", nullptr, as(member)).status, 200u);
}

// The organization has the default leaving setting, under which its files stay. When their owner's
// account goes they need a new owner, and the admin becomes it.
TEST_F(OrgsTest, DeletingAnAccountLeavesWhatTheOrganizationKeepsAndTakesTheRest) {
    StoredObject kept = stored(member, org, "shared/k/talk.mp4", 10);
    StoredObject own = stored(member, "", "shared/o/talk.mp4", 10);
    ASSERT_EQ(call("DELETE", "/v1/me", nullptr, as(member)).status, 200u);
    ObjectsStore records(service->database(), service->objects());
    ASSERT_TRUE(records.find_object(kept.id).has_value());
    EXPECT_EQ(records.find_object(kept.id)->user_id, user_id(admin));
    // The bytes are checked as well as the row, since a row without its file would be of no use to
    // the organization.
    EXPECT_TRUE(service->objects().path_of(kept.id).has_value());
    EXPECT_FALSE(records.find_object(own.id).has_value());
}

// Deleting in bulk and mailing codes each have a cap but treat it differently: too many ids refuse
// the whole call, while too many addresses are sent in part and the rest handed back.
TEST_F(OrgsTest, AdminsDeleteAtMostAHundredFilesKeepLinkedOnesAndMailCodesWithinTheMinutesLimit) {
    std::vector<StoredObject> files;
    // Sizes 10, 11 and 12, all different, so the sort order and the freed bytes can be checked
    // exactly.
    for (int i = 0; i < 3; ++i)
        files.push_back(stored(member, org, "shared/f" + std::to_string(i) + "/clip.mp4", 10 + i));
    // Lists only the first clip, so that one is linked and the other two aren't.
    std::string text = json{{"media", {"shared/f0/clip.mp4"}}}.dump();
    StoredObject manifest = stored(member, org, "shared/f0/manifest.json", 0, text);
    Link link;
    link.token = "tok2";
    link.user_id = user_id(member);
    // Set by hand here, as the link is made in the store and its files are in the organization
    // from the start.
    link.org_id = org;
    link.manifest_object_id = manifest.id;
    link.created_at = service->now();
    LinksStore(service->database()).create(link);

    json listed = call("GET", path("/files?sort=size&limit=100&offset=0"), nullptr, as(admin)).body["files"];
    ASSERT_EQ(listed.size(), 4u);
    // The manifest's text is 32 bytes long, more than the largest clip's 12.
    EXPECT_EQ(listed[0]["id"], manifest.id); // biggest first
    EXPECT_EQ(listed[1]["id"], files[2].id);
    EXPECT_EQ(call("GET", path("/files"), nullptr, as(member)).status, 403u);
    json usage = call("GET", path("/usage"), nullptr, as(admin)).body["people"];
    auto bob = std::find_if(usage.begin(), usage.end(), [](const json& p) { return p["email"] == "bob@example.com"; });
    ASSERT_NE(bob, usage.end());
    // The three clips and the manifest.
    EXPECT_EQ((*bob)["files"], 4);
    EXPECT_EQ((*bob)["linkedFiles"], 2); // the link's manifest and its video

    json too_many = json::array();
    // One over the limit of a hundred. None of these ids exist, so the 400 is about their number.
    for (int i = 0; i < 101; ++i)
        too_many.push_back("x" + std::to_string(i));
    EXPECT_EQ(call("POST", path("/files/delete"), {{"ids", too_many}}, as(admin)).status, 400u);
    json ids = {files[0].id, files[1].id, files[2].id};
    Answer done = call("POST", path("/files/delete"), {{"ids", ids}, {"includeLinked", false}}, as(admin));
    ASSERT_EQ(done.status, 200u) << done.body;
    // The linked clip is skipped and counted apart, and the other two are deleted. A linked file
    // in the list doesn't stop the rest.
    EXPECT_EQ(done.body["deleted"], 2);
    EXPECT_EQ(done.body["freed"], 11 + 12);
    EXPECT_EQ(done.body["linked"], 1);
    EXPECT_EQ(activity_kinds().front(), "files.deleted");

    std::string invite = code("member");
    // Restarts the service with an outbox. The accounts, the organization and the code made just
    // before are kept, so the calls below can go on using them.
    start([&](Config& c) { c.mail_outbox = folder + "/mail"; });
    json emails = json::array();
    // Five more than the twenty that may go out in a minute.
    for (int i = 0; i < 25; ++i)
        emails.push_back("p" + std::to_string(i) + "@example.com");
    Answer mailed = call("POST", path("/invites/" + invite + "/email"), {{"emails", emails}, {"message", "See you in class"}}, as(admin));
    ASSERT_EQ(mailed.status, 200u) << mailed.body;
    EXPECT_EQ(mailed.body["sent"].size(), 20u);
    EXPECT_EQ(mailed.body["notSent"].size(), 5u);
    // Addresses are taken in the order given, so p0 to p19 went out and p20 is the first left
    // over.
    EXPECT_EQ(mailed.body["notSent"][0], "p20@example.com");
    // The answer's count is checked against the mails really written.
    std::size_t mails = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder + "/mail"))
        mails += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(mails, 20u);
    service->fix_clock(start_time + 61);
    // A minute has passed, so the limit has room again. The list of those not sent can be passed
    // back as it is.
    EXPECT_EQ(call("POST", path("/invites/" + invite + "/email"), {{"emails", mailed.body["notSent"]}}, as(admin)).body["sent"].size(), 5u);
}

// Pages are cut by a mark and not by a count, so the second page has to start exactly after the
// last entry of the first.
TEST_F(OrgsTest, TheActivityLogPagesBackwardsWithoutRepeats) {
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(call("PUT", path(), {{"name", "Acme " + std::to_string(i)}}, as(admin)).status, 200u);
    Answer first = call("GET", path("/activity"), nullptr, as(admin));
    ASSERT_EQ(first.body["entries"].size(), 50u);
    EXPECT_EQ(first.body["entries"][0]["details"]["name"], "Acme 59");
    // The mark from the first page is handed back unchanged. That page ended with "Acme 10", so
    // this one begins with "Acme 9".
    Answer rest = call("GET", path("/activity?before=" + first.body["next"].get<std::string>()), nullptr, as(admin));
    // 60 renames, 2 codes made, 2 people joined.
    EXPECT_EQ(rest.body["entries"].size(), 14u);
    // No mark means there is nothing older.
    EXPECT_TRUE(rest.body["next"].is_null());
    EXPECT_EQ(rest.body["entries"][0]["details"]["name"], "Acme 9");
}

// Follows a domain from being typed in, through its DNS record, to people joining by it. Joining
// happens at sign-in, so the test signs people in again after each change to see its effect.
TEST_F(OrgsTest, ADomainVerifiedByItsDnsRecordLetsConfirmedAddressesJoinBySigningIn) {
    // A name server of the test's own, so records can be changed between tries. It must be running
    // before the service is started with its address.
    test_servers::DnsServer dns;
    start([&](Config& c) { c.dns_resolver = dns.address(); });
    auto sign_in = [&](const std::string& email) {
        return call("POST", "/api/auth/sign-in/email", {{"email", email}, {"password", "password1"}},
                    {{"X-Velmora-Version", "0.1.16"}});
    };
    // Marks an address as confirmed in the table, standing in for the link in a mail.
    auto confirm = [&](const std::string& token) {
        service->database().query("UPDATE users SET email_verified = 1 WHERE id = $1", {user_id(token)});
    };

    // Typed loosely, kept as the name; not a domain at all is refused.
    EXPECT_EQ(call("POST", path("/domains"), {{"domain", "com"}}, as(admin)).body["error"], "bad_domain");
    EXPECT_EQ(call("POST", path("/domains"), {{"domain", "not a domain"}}, as(admin)).body["error"], "bad_domain");
    EXPECT_EQ(call("POST", path("/domains"), {{"domain", "acme.test"}}, as(member)).status, 403u);
    Answer added = call("POST", path("/domains"), {{"domain", " @Acme.TEST. "}}, as(admin));
    ASSERT_EQ(added.status, 200u) << added.body;
    // Outer spaces, the @, the dot at the end and the capitals are all dropped, so one domain
    // can't be added under several spellings.
    EXPECT_EQ(added.body["domain"], "acme.test");
    EXPECT_EQ(added.body["verified"], false);
    json record = added.body["record"];
    EXPECT_EQ(record["type"], "TXT");
    EXPECT_EQ(record["name"], "_velmora.acme.test");
    // Kept to be published below: the record has to hold exactly this value.
    std::string value = record["value"];

    // No record yet, then a wrong one, then the right one among others.
    Answer missing = call("POST", path("/domains/acme.test/verify"), nullptr, as(admin));
    EXPECT_EQ(missing.status, 409u);
    EXPECT_EQ(missing.body["error"], "record_not_found");
    // Starts like the right record but has another value, so looking at the beginning only
    // wouldn't be enough.
    dns.set_txt("_velmora.acme.test", {"velmora-domain-verification=wrong"});
    EXPECT_EQ(call("POST", path("/domains/acme.test/verify"), nullptr, as(admin)).body["error"], "record_not_found");
    // The right value comes second, as domains often have other TXT records; every one has to be
    // looked at.
    dns.set_txt("_velmora.acme.test", {"v=spf1 -all", value});
    Answer verified = call("POST", path("/domains/acme.test/verify"), nullptr, as(admin));
    ASSERT_EQ(verified.status, 200u) << verified.body;
    EXPECT_EQ(verified.body["verified"], true);
    // Three tries, so at least three questions: a record that was missing before is asked for
    // again.
    EXPECT_GE(dns.questions(), 3);

    // One organization per verified domain.
    Answer other = call("POST", "/v1/admin/orgs", {{"name", "Rival"}, {"adminEmail", "out@example.com"}}, as(op));
    ASSERT_EQ(other.status, 200u);
    std::string rival = other.body["id"];
    // Another organization can't add a domain that one has already verified.
    EXPECT_EQ(call("POST", "/v1/orgs/" + rival + "/domains", {{"domain", "acme.test"}}, as(outsider)).body["error"], "domain_taken");
    // A name under the verified domain is a different name and can still be added.
    ASSERT_EQ(call("POST", "/v1/orgs/" + rival + "/domains", {{"domain", "sub.acme.test"}}, as(outsider)).status, 200u);

    // Verified but not open for joining: nobody joins yet.
    std::string dora = sign_up("dora@acme.test");
    confirm(dora);
    // Confirmed and at the verified domain, yet not taken in: joining by domain has to be turned
    // on separately.
    ASSERT_EQ(sign_in("dora@acme.test").status, 200u);
    EXPECT_TRUE(me(dora)["orgs"].empty());

    ASSERT_EQ(call("PUT", path("/domains/acme.test"), {{"role", "viewer"}}, as(admin)).status, 200u);
    // Sends only autoJoin. The role set just before must survive, so a field left out keeps its
    // value.
    Answer opened = call("PUT", path("/domains/acme.test"), {{"autoJoin", true}}, as(admin));
    ASSERT_EQ(opened.status, 200u) << opened.body;
    EXPECT_EQ(opened.body["autoJoin"], true);
    EXPECT_EQ(opened.body["role"], "viewer");

    // A confirmed address at the domain or under it joins with the domain's role; an unconfirmed
    // one, a look-alike domain and someone who left don't.
    std::string ed = sign_up("ed@lab.acme.test");
    std::string fay = sign_up("fay@acme.test");
    std::string gus = sign_up("gus@notacme.test");
    // Fay is left out here, so her address stays unconfirmed. Gus is confirmed, so only his domain
    // can keep him out.
    confirm(ed);
    confirm(gus);
    for (const char* email : {"dora@acme.test", "ed@lab.acme.test", "fay@acme.test", "gus@notacme.test"})
        ASSERT_EQ(sign_in(email).status, 200u) << email;
    // Dora had her account before joining was opened, and comes in at her next sign-in.
    ASSERT_EQ(me(dora)["orgs"].size(), 1u);
    EXPECT_EQ(me(dora)["orgs"][0]["role"], "viewer");
    EXPECT_EQ(me(ed)["orgs"].size(), 1u);
    EXPECT_TRUE(me(fay)["orgs"].empty());
    // "notacme.test" ends in the same letters as "acme.test", but the match has to begin at a dot
    // or at the whole name.
    EXPECT_TRUE(me(gus)["orgs"].empty());
    json people = call("GET", path("/members"), nullptr, as(admin)).body["members"];
    auto dora_row = std::find_if(people.begin(), people.end(), [](const json& p) { return p["email"] == "dora@acme.test"; });
    ASSERT_NE(dora_row, people.end());
    EXPECT_EQ((*dora_row)["via"], "domain");
    ASSERT_EQ(call("DELETE", path("/members/" + user_id(dora)), nullptr, as(dora)).status, 200u);
    ASSERT_EQ(sign_in("dora@acme.test").status, 200u);
    // Leaving is remembered: signing in again doesn't bring her back, or nobody at the domain
    // could ever leave.
    EXPECT_TRUE(me(dora)["orgs"].empty());

    auto kinds = activity_kinds();
    for (const char* kind : {"domain.added", "domain.verified", "domain.autoJoin", "joined", "left"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;

    // A resolver that doesn't answer is a failure to try again, not a missing record.
    ASSERT_EQ(call("POST", path("/domains"), {{"domain", "acme2.test"}}, as(admin)).status, 200u);
    // Restarts with a resolver address where nothing is expected to answer.
    start([&](Config& c) { c.dns_resolver = "127.0.0.1:1"; });
    Answer down = call("POST", path("/domains/acme2.test/verify"), nullptr, as(admin));
    // 502 and not the 409 of a missing record, so the admin isn't told to change a record that may
    // be right.
    EXPECT_EQ(down.status, 502u);
    EXPECT_EQ(down.body["error"], "dns_unavailable");

    EXPECT_EQ(call("DELETE", path("/domains/acme.test"), nullptr, as(admin)).status, 204u);
    EXPECT_EQ(activity_kinds().front(), "domain.removed");
    // Only "acme2.test" is left. The other organization's domain isn't in this list.
    EXPECT_EQ(call("GET", path("/domains"), nullptr, as(admin)).body["domains"].size(), 1u);
}

// Checks the function directly, with no service running. An empty result means the text isn't a
// domain name.
TEST(OrgDomainNames, AreLowerCasedAndCheckedLabelByLabel) {
    // A name needs at least two labels, none of them empty, beginning with a hyphen or holding an
    // underscore or a space. The label of 64 letters is one over what DNS allows. The xn-- form is
    // kept as it stands.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Example.ORG", "example.org"},     {"example.org.", "example.org"},
        {"@mail.example.org", "mail.example.org"}, {"example", ""},
        {"-bad.example", ""},               {"a..b", ""},
        {"exa_mple.org", ""},               {"exa mple.org", ""},               {std::string(64, 'a') + ".org", ""},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(normal_domain(typed), expected) << typed;
}

} // namespace
} // namespace cloud
