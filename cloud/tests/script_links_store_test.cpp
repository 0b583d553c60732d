// The script review tables, run on SQLite and on PostgreSQL.
#include "script_links_store.hpp"
#include "store.hpp"
#include "test_database.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace cloud {
namespace {

// Checks the share-link tables at store level, running each test once per database named at the
// bottom. The base class supplies the database and the account store, and this class puts a
// ScriptLinksStore and one owning account on top, so the base's SetUp comes first and the link
// store goes before the base's TearDown. Tests put links in with make(), build comments with
// comment() and hand those to add_comment() themselves.
class ScriptLinksStoreTest : public testing::DatabaseTest {
  protected:
    ScriptLinksStoreTest() : DatabaseTest("script-links") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        links = std::make_unique<ScriptLinksStore>(*database);
        owner = *store->create_user("ann@example.com", "Ann", "h", true, 100);
    }
    void TearDown() override {
        links.reset();
        DatabaseTest::TearDown();
    }
    ScriptLink make(const std::string& token, const std::string& path) {
        ScriptLink link;
        link.token = token;
        link.user_id = owner.id;
        link.script_path = path;
        link.text = "Hello";
        link.created_at = 1000;
        EXPECT_TRUE(links->create(link));
        return link;
    }
    ScriptComment comment(const std::string& id, std::int64_t at) {
        ScriptComment c;
        c.id = id;
        c.name = "Rae";
        c.text = "Nice";
        c.created_at = at;
        return c;
    }

    std::unique_ptr<ScriptLinksStore> links;
    User owner;
};

TEST_P(ScriptLinksStoreTest, OneLinkPerScriptPathAndEveryChangeCounted) {
    ScriptLink a = make("aaaaaaaaaaaaaaaa", "Scripts/a.md");
    make("bbbbbbbbbbbbbbbb", "Scripts/b.md");
    // Only the token differs, so a refusal can come only from the path already being taken for
    // this owner.
    ScriptLink again = a;
    again.token = "cccccccccccccccc";
    EXPECT_FALSE(links->create(again));
    a.script_path = "Scripts/b.md";
    EXPECT_FALSE(links->update(a)); // b.md has its link
    EXPECT_EQ(links->of_path(owner.id, "Scripts/a.md")->token, "aaaaaaaaaaaaaaaa");

    // The counter's start value isn't assumed: the four writes that follow must raise it by
    // exactly 4, set_removed() included.
    std::int64_t before = links->version(a.token)->changes;
    links->add_comment(a.token, comment("c1", 10), true);
    links->resolve_comment(a.token, "c1", 20);
    links->delete_comment(a.token, "c1");
    links->set_removed(a.token, 30);
    auto after = links->version(a.token);
    EXPECT_EQ(after->changes, before + 4);
    EXPECT_TRUE(after->removed);
    EXPECT_FALSE(links->version("dddddddddddddddd"));
    // Unlike set_removed(), which left the row readable, remove() takes it out altogether.
    EXPECT_TRUE(links->remove(a.token));
    EXPECT_FALSE(links->find(a.token));
}

TEST_P(ScriptLinksStoreTest, ANoticeIsTakenOnceEvenWhenRacedFor) {
    make("nnnnnnnnnnnnnnnn", "Scripts/n.md");
    links->add_comment("nnnnnnnnnnnnnnnn", comment("c1", 10), true);
    links->add_comment("nnnnnnnnnnnnnnnn", comment("c2", 11), true);
    // With false as its last argument this comment is added but asks for no notice, hence 2 mailed
    // below and not 3.
    links->add_comment("nnnnnnnnnnnnnnnn", comment("own", 12), false);
    EXPECT_EQ(links->due_notices(100), std::vector<std::string>{"nnnnnnnnnnnnnnnn"});

    std::atomic<int> taken{0};
    std::atomic<std::size_t> mailed{0};
    std::vector<std::thread> requests;
    for (int i = 0; i < 6; ++i)
        requests.emplace_back([&] {
            auto comments = links->take_notice("nnnnnnnnnnnnnnnn", 100, 100);
            if (!comments.empty()) {
                ++taken;
                mailed += comments.size();
            }
        });
    for (auto& r : requests)
        r.join();
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(mailed.load(), 2u);
    EXPECT_TRUE(links->due_notices(100).empty());

    // Within the quiet time a new comment waits; after it, it is handed over alone.
    links->add_comment("nnnnnnnnnnnnnnnn", comment("c3", 150), true);
    // The race was won with a notice time of 100, so the cut-off 99 is too early and 100 just
    // enough; 100 is also what a 3600-second quiet time gives at 3700.
    EXPECT_TRUE(links->due_notices(99).empty());
    EXPECT_TRUE(links->take_notice("nnnnnnnnnnnnnnnn", 99, 150).empty());
    auto later = links->take_notice("nnnnnnnnnnnnnnnn", 100, 3700);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].id, "c3");
}

INSTANTIATE_TEST_SUITE_P(Databases, ScriptLinksStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace cloud
