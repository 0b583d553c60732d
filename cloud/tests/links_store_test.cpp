// The link tables, run on SQLite and on PostgreSQL.
#include "links_store.hpp"
#include "store.hpp"
#include "test_database.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace cloud {
namespace {

// Runs a LinksStore through links, invites, access codes, comments and views, reading back through
// the store's own queries what each write left behind. SetUp builds the store on the base
// fixture's database and creates the user who owns the links that make() adds; invites, codes,
// comments and views then hang on those links by token. Every test here is parameterised, so the
// instantiation at the end runs it once per database.
class LinksStoreTest : public testing::DatabaseTest {
  protected:
    LinksStoreTest() : DatabaseTest("links") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        links = std::make_unique<LinksStore>(*database);
        owner = *store->create_user("ann@example.com", "Ann", "h", true, 100);
    }
    void TearDown() override {
        // The store was built on the base fixture's database, so it is destroyed before the base
        // class tears that down.
        links.reset();
        DatabaseTest::TearDown();
    }
    Link make(const std::string& token, std::int64_t at = 1000) {
        Link link;
        link.token = token;
        link.user_id = owner.id;
        // Derived from the token, so links with different tokens also name different manifests:
        // "older-link" gets "m-older-link".
        link.manifest_object_id = "m-" + token;
        link.created_at = at;
        links->create(link);
        return link;
    }
    // Only builds the comment; nothing is stored until a test passes it to add_comment. With the
    // default time, comments share one created_at, so sorting by time alone could not tell them
    // apart.
    LinkComment comment(const std::string& id, std::optional<std::string> parent,
                        std::int64_t at = 5000) {
        LinkComment c;
        c.id = id;
        c.parent_id = std::move(parent);
        c.name = "Bo";
        c.text = "text " + id;
        c.created_at = at;
        return c;
    }

    std::unique_ptr<LinksStore> links;
    User owner;
};

TEST_P(LinksStoreTest, LinksKeepTheirSettingsAndTheFirstTurnOffTime) {
    make("older-link", 1000);
    make("newer-link", 2000);
    links->set_access("older-link", "invited");
    links->set_comment_settings("older-link", false, true);
    links->set_embed_sites("older-link", {"https://a.example", "https://b.example"});
    links->revoke("older-link", 3000);
    // A second revoke must leave the first time standing, so 3000 is read back below and not 4000.
    links->revoke("older-link", 4000);

    auto all = links->of_user(owner.id);
    ASSERT_EQ(all.size(), 2u);
    // of_user lists the newest link first: the one created at 2000 comes before the one created at
    // 1000, though it was added second.
    EXPECT_EQ(all[0].token, "newer-link");
    const Link& old = all[1];
    EXPECT_EQ(old.access, "invited");
    EXPECT_FALSE(old.comments_on);
    EXPECT_TRUE(old.email_comments);
    EXPECT_EQ(old.embed_sites,
              (std::vector<std::string>{"https://a.example", "https://b.example"}));
    EXPECT_EQ(old.revoked_at, 3000);
    // A title that was never set reads back as absent. The other link has no revoked_at, which
    // shows that revoke touched only the token it was given.
    EXPECT_FALSE(old.title);
    EXPECT_FALSE(all[0].revoked_at);

    // Links belong to their user: deleting the account removes them without a call to the links
    // store.
    store->delete_user(owner.id);
    EXPECT_FALSE(links->find("newer-link"));
}

TEST_P(LinksStoreTest, InvitesAreOnePerAddressWhateverItsCase) {
    make("invite-link");
    EXPECT_TRUE(links->add_invite("invite-link", "Bo@Example.com", "owner", 10));
    // Differs from the stored address only in case, so it counts as a duplicate and false comes
    // back. The address is kept in lower case, as the single invite read back below shows.
    EXPECT_FALSE(links->add_invite("invite-link", "bo@example.COM", "owner", 11));
    EXPECT_TRUE(links->invited("invite-link", "BO@example.com"));
    EXPECT_FALSE(links->invited("other-link", "bo@example.com"));
    ASSERT_EQ(links->invites("invite-link").size(), 1u);
    EXPECT_EQ(links->invites("invite-link")[0].email, "bo@example.com");
    EXPECT_TRUE(links->remove_invite("invite-link", "Bo@example.com"));
    // The return value tells whether an invite was there to remove, so repeating the removal gives
    // false.
    EXPECT_FALSE(links->remove_invite("invite-link", "bo@example.com"));
    EXPECT_FALSE(links->invited("invite-link", "bo@example.com"));
}

TEST_P(LinksStoreTest, AccessCodesStopAtTheirUseLimitEvenWhenRacedFor) {
    make("code-link");
    // The third value is the use limit: 3 here, while 0 on the next code means no limit, which is
    // why "open" can be used five times below.
    EXPECT_TRUE(links->add_code("code-link", {"c1", "class", 3, 0, 10}));
    EXPECT_TRUE(links->add_code("code-link", {"c2", "open", 0, 0, 11}));
    // A new id does not help: the text "class" is already taken on this link, so the code is
    // refused and the list stays at two.
    EXPECT_FALSE(links->add_code("code-link", {"c3", "class", 1, 0, 12}));

    // Eight viewers at once for three uses: exactly three get in.
    std::atomic<int> granted{0};
    // The threads only count successes in an atomic and the checks wait until all are joined. The
    // limit test and the increment have to be one step in the database; if they were separate, two
    // viewers could both see the last free use and take it.
    std::vector<std::thread> viewers;
    for (int i = 0; i < 8; ++i)
        viewers.emplace_back([&] {
            if (links->use_code("code-link", "class"))
                ++granted;
        });
    for (auto& v : viewers)
        v.join();
    EXPECT_EQ(granted.load(), 3);
    EXPECT_FALSE(links->use_code("code-link", "class"));

    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(links->use_code("code-link", "open"));
    EXPECT_FALSE(links->use_code("code-link", "unknown"));
    EXPECT_FALSE(links->use_code("other-link", "open"));
    auto codes = links->codes("code-link");
    ASSERT_EQ(codes.size(), 2u);
    // Refused attempts are not counted: "class" was tried nine times, eight in the threads and
    // once after, yet its uses stay at 3.
    EXPECT_EQ(codes[0].uses, 3);
    EXPECT_EQ(codes[1].uses, 5);
    // Removal goes by the code's id, "c1", while use_code goes by the text a viewer enters,
    // "class".
    EXPECT_TRUE(links->remove_code("code-link", "c1"));
    EXPECT_FALSE(links->use_code("code-link", "class"));
}

TEST_P(LinksStoreTest, DeletingACommentTakesItsWholeThreadAndNothingElse) {
    make("talk-link");
    make("else-link");
    // Posted in one millisecond: the order of posting still holds.
    for (const auto& c : {comment("top", std::nullopt), comment("reply", "top"),
                          comment("deep", "reply"), comment("other", std::nullopt)})
        links->add_comment("talk-link", c);
    links->add_comment("else-link", comment("far", std::nullopt));
    std::vector<std::string> order;
    for (const auto& c : links->comments("talk-link"))
        order.push_back(c.id);
    // All four have the same created_at, so this order has to come from the order of insertion.
    // "far" is absent because it was posted on the other link.
    EXPECT_EQ(order, (std::vector<std::string>{"top", "reply", "deep", "other"}));

    links->resolve_comment("talk-link", "other", 7000);
    EXPECT_EQ(links->comment("talk-link", "other")->resolved_at, 7000);
    // Passing no time clears the mark, so the same call both resolves a comment and reopens it.
    links->resolve_comment("talk-link", "other", std::nullopt);
    EXPECT_FALSE(links->comment("talk-link", "other")->resolved_at);

    // The token has to match as well as the id: "top" exists, but not on this link, so nothing is
    // deleted.
    EXPECT_FALSE(links->delete_comment("else-link", "top"));
    // Deletion follows replies to any depth: "reply" hangs on "top" and "deep" on "reply", so all
    // three go and only "other" is left.
    EXPECT_TRUE(links->delete_comment("talk-link", "top"));
    ASSERT_EQ(links->comments("talk-link").size(), 1u);
    EXPECT_EQ(links->comments("talk-link")[0].id, "other");
    EXPECT_EQ(links->comments("else-link").size(), 1u);
}

TEST_P(LinksStoreTest, ViewsAreCountedOnTheLink) {
    make("view-link");
    LinkView v;
    v.id = "v1";
    v.token = "view-link";
    v.revision = 1;
    v.kind = "video";
    v.source = "embed";
    v.device = "phone";
    v.site = "https://school.example";
    v.duration = 12.5;
    v.created_at = v.updated_at = 5000;
    links->add_view(v);
    v.id = "v2";
    v.created_at = v.updated_at = 6000;
    links->add_view(v);
    // Nothing here writes to the link itself: add_view raises its count and moves last_viewed_at
    // to the newer view's 6000.
    EXPECT_EQ(links->find("view-link")->views, 2);
    EXPECT_EQ(links->find("view-link")->last_viewed_at, 6000);

    auto first = *links->view("view-link", "v1");
    EXPECT_EQ(first.duration, 12.5);
    EXPECT_EQ(first.site, "https://school.example");
    first.watched = 9;
    first.furthest = 11;
    first.completed = true;
    first.stretches = "Bw==";
    first.updated_at = 9000;
    // Saving progress on a view also moves the link's last_viewed_at, from 6000 to 9000.
    links->update_view(first);
    auto kept = *links->view("view-link", "v1");
    EXPECT_EQ(kept.watched, 9);
    EXPECT_TRUE(kept.completed);
    EXPECT_EQ(kept.stretches, "Bw==");
    EXPECT_EQ(links->find("view-link")->last_viewed_at, 9000);
    EXPECT_FALSE(links->view("other-link", "v1"));
}

// The lambda names each run after its database; without it the runs would be numbered.
INSTANTIATE_TEST_SUITE_P(Databases, LinksStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace cloud
