// One suite for the store, run on SQLite and on PostgreSQL.
#include "crypto.hpp"
#include "db/migrations.hpp"
#include "store.hpp"
#include "test_database.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace cloud {
namespace {

// Each test body runs once per database named at the end of the file, so an expectation here has
// to hold on both engines. Times are passed in as plain numbers, which lets a test step over an
// expiry or a window edge without waiting.
class StoreTest : public testing::DatabaseTest {
  protected:
    StoreTest() : DatabaseTest("store") {}
    // Dereferences the result at once, so the address must not already be taken in the running
    // test: create_user gives back nothing for a duplicate.
    User user(const std::string& email) { return *store->create_user(email, "N", "h", false, 100); }
};

TEST_P(StoreTest, AddressesAreUniqueWhateverTheirCase) {
    auto ann = store->create_user("Ann@Example.com", "Ann", "hash", false, 100);
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->email, "ann@example.com");
    EXPECT_FALSE(store->create_user("ANN@example.com", "Other", "hash", false, 101));
    EXPECT_EQ(store->user_by_email("ann@EXAMPLE.com")->id, ann->id);

    User bob = user("bob@example.com");
    EXPECT_FALSE(store->set_email(bob.id, "Ann@example.com"));
    EXPECT_TRUE(store->set_email(bob.id, "robert@example.com"));
    // Setting a new address through set_email also leaves it marked as verified.
    EXPECT_TRUE(store->user_by_email("robert@example.com")->email_verified);
}

TEST_P(StoreTest, SessionsAreFoundByHashRevokedAndGoWithTheirUser) {
    User ann = user("ann@example.com");
    Session one = store->create_session(ann.id, "h1", "user", "", 100, 1000);
    Session two = store->create_session(ann.id, "h2", "user", "", 100, 1000);
    store->create_session(ann.id, "h3", "impersonation", "op", 100, 1000);
    EXPECT_EQ(store->session_by_hash("h1")->id, one.id);
    EXPECT_EQ(store->session_by_hash("h3")->operator_id, "op");
    // The last argument is a lifetime, not an end time: created at 100 with 1000 to live gives
    // 1100.
    EXPECT_EQ(store->session_by_hash("h1")->expires_at, 1100);

    // The second argument names the session to spare, here the one behind h2. The impersonation
    // session h3 is revoked with the ordinary ones.
    store->revoke_sessions_of(ann.id, two.id, 200);
    EXPECT_EQ(store->session_by_hash("h1")->revoked_at, 200);
    EXPECT_FALSE(store->session_by_hash("h2")->revoked_at);
    EXPECT_EQ(store->session_by_hash("h3")->revoked_at, 200);

    // h2 was still unrevoked, so its disappearance can only come from deleting the user.
    store->delete_user(ann.id);
    EXPECT_FALSE(store->session_by_hash("h2"));
    EXPECT_FALSE(store->user_by_id(ann.id));
}

TEST_P(StoreTest, OneTimeThingsAreTakenOnce) {
    User ann = user("ann@example.com");
    store->put_app_code("code", {ann.id, "challenge", 500});
    auto first = store->take_app_code("code", 200);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->challenge, "challenge");
    // The code would have lasted until 500, so at 201 it is refused because it was taken, not
    // because it expired.
    EXPECT_FALSE(store->take_app_code("code", 201));

    store->put_oauth_state("state", {"google", "sealed", "", "/", "/?signin=error", 900});
    EXPECT_EQ(store->take_oauth_state("state")->error_callback_url, "/?signin=error");
    EXPECT_FALSE(store->take_oauth_state("state"));

    store->replace_backup_codes(ann.id, {"b1", "b2"});
    EXPECT_TRUE(store->use_backup_code(ann.id, "b1", 300));
    EXPECT_FALSE(store->use_backup_code(ann.id, "b1", 301));
    EXPECT_EQ(store->backup_codes_left(ann.id), 1);
    // A new set discards the old one whole: b2 was never used, yet it stops working.
    store->replace_backup_codes(ann.id, {"b3"});
    EXPECT_FALSE(store->use_backup_code(ann.id, "b2", 302));

    // An accepted step must be greater than the last accepted one. After 10, both 10 and 9 are
    // refused and 11 passes, so neither the same code nor an older one can be replayed.
    EXPECT_TRUE(store->use_totp_step(ann.id, 10));
    EXPECT_FALSE(store->use_totp_step(ann.id, 10));
    EXPECT_FALSE(store->use_totp_step(ann.id, 9));
    EXPECT_TRUE(store->use_totp_step(ann.id, 11));
}

TEST_P(StoreTest, TwoFactorPendingCountsTriesUntilItRunsOut) {
    User ann = user("ann@example.com");
    store->create_pending("p", ann.id, 1000);
    // The second member of the result is the number of tries, with the current one included.
    EXPECT_EQ(store->try_pending("p", 500)->second, 1);
    EXPECT_EQ(store->try_pending("p", 500)->second, 2);
    // The end time itself is already too late: an entry that expires at 1000 is refused at 1000.
    EXPECT_FALSE(store->try_pending("p", 1000));
    EXPECT_FALSE(store->try_pending("other", 500));
    store->delete_pending("p");
    // Asked at 500 again, when the entry would still be valid, so that only the deletion can
    // explain the refusal.
    EXPECT_FALSE(store->try_pending("p", 500));

    store->set_totp_pending(ann.id, "sealed");
    // Enabling moves the pending secret into totp_secret and empties totp_pending.
    store->enable_totp(ann.id);
    auto on = store->user_by_id(ann.id);
    EXPECT_TRUE(on->two_factor);
    EXPECT_EQ(on->totp_secret, "sealed");
    EXPECT_TRUE(on->totp_pending.empty());
    store->disable_totp(ann.id);
    EXPECT_FALSE(store->user_by_id(ann.id)->two_factor);
}

TEST_P(StoreTest, EmailCodesReplaceEachOtherAndCountTries) {
    store->put_email_code("Ann@example.com", "reset", "c1", "", 700);
    store->count_email_try("ann@example.com", "reset");
    EXPECT_EQ(store->email_code("ann@example.com", "reset")->tries, 1);
    // Storing a second code for the same address and purpose overwrites the first and sets its
    // tries back to 0. The changing case of the address shows that all these calls reach the same
    // entry.
    store->put_email_code("ann@example.com", "reset", "c2", "d", 800);
    auto code = store->email_code("ANN@example.com", "reset");
    EXPECT_EQ(code->code_hash, "c2");
    EXPECT_EQ(code->tries, 0);
    EXPECT_EQ(code->detail, "d");
    // Codes are kept per purpose, so a reset code is not found as a verify code.
    EXPECT_FALSE(store->email_code("ann@example.com", "verify"));
    store->delete_email_code("ann@example.com", "reset");
    EXPECT_FALSE(store->email_code("ann@example.com", "reset"));
}

TEST_P(StoreTest, RateCountsAreExactUnderConcurrencyAndStartOverEachWindow) {
    // Eight threads with 25 hits each make 200. A count that was read and written back in separate
    // steps could lose some of them, and the next hit would then return less than 201.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                store->hit("key", 60, 120);
        });
    for (auto& thread : threads)
        thread.join();
    // Windows start at multiples of their length: with 60 seconds, 120 to 179 is one window and
    // 180 opens the next, where the count restarts at 1.
    EXPECT_EQ(store->hit("key", 60, 179), 201);
    EXPECT_EQ(store->hit("key", 60, 180), 1);
    store->clear_hits("key");
    // 181 lies in the same window as 180, so without the clearing this would return 2.
    EXPECT_EQ(store->hit("key", 60, 181), 1);
}

TEST_P(StoreTest, PicturesWaitlistLinksAndAudit) {
    User ann = user("ann@example.com");
    EXPECT_EQ(store->set_picture(ann.id, "obj1", "image/webp"), 1);
    // The returned number goes up with each new picture of the user.
    EXPECT_EQ(store->set_picture(ann.id, "obj2", "image/jpeg"), 2);
    store->clear_picture(ann.id);
    EXPECT_TRUE(store->user_by_id(ann.id)->picture_object.empty());

    store->add_to_waitlist("Zed@example.com", "linux", "en", 100);
    // Adding an address again, in another case, must be accepted without an exception.
    store->add_to_waitlist("zed@example.com", "web", "de", 101);
    EXPECT_TRUE(store->on_waitlist("zed@example.com"));

    store->link_account("google", "sub-1", ann.id);
    // Repeating a link is harmless and leaves a single entry, as the provider list below shows.
    store->link_account("google", "sub-1", ann.id);
    EXPECT_EQ(store->linked_user("google", "sub-1"), ann.id);
    EXPECT_EQ(store->linked_providers(ann.id), std::vector<std::string>{"google"});

    store->audit("op", "impersonation.start", ann.id, "", 100);
    store->audit("op", "impersonation.end", ann.id, "", 200);
    auto log = store->audit_of(ann.id);
    // Guards the index below; entries come back oldest first.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].action, "impersonation.end");
}

TEST_P(StoreTest, MigratingAgainChangesNothing) {
    User ann = user("ann@example.com");
    db::migrate(*database);
    auto versions = database->query("SELECT COUNT(*) AS n, MAX(version) AS v FROM schema_versions");
    // Count and highest version agree only if each version is recorded once. A second run that
    // recorded its steps again would raise the count above the maximum.
    EXPECT_EQ(versions.front().integer("n"), db::schema_version());
    EXPECT_EQ(versions.front().integer("v"), db::schema_version());
    EXPECT_TRUE(store->user_by_id(ann.id));
}

TEST_P(StoreTest, AFailedTransactionLeavesNothingBehind) {
    EXPECT_THROW(database->transaction([](db::Connection& c) {
        c.query("INSERT INTO waitlist (email, platform, language, created_at) "
                "VALUES ('a@b.c', 'web', 'en', 1)",
                {});
        // Thrown after the insert has run, so the row has to be rolled back, and the exception
        // must still reach the caller.
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store->on_waitlist("a@b.c"));
    // The connection went back to the pool in a usable state.
    store->add_to_waitlist("a@b.c", "web", "en", 2);
    EXPECT_TRUE(store->on_waitlist("a@b.c"));
}

// The lambda turns the database name into the test name's suffix, so a name added here may hold
// only letters, digits and underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace cloud
