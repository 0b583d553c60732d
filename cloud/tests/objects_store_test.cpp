// Stored-object records on SQLite and on PostgreSQL, with their bytes in a real objects folder.
#include "objects_store.hpp"
#include "store.hpp"
#include "test_database.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace cloud {
namespace {

namespace fs = std::filesystem;

class ObjectsStoreTest : public testing::DatabaseTest {
  protected:
    ObjectsStoreTest() : DatabaseTest("objects-store") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        objects = std::make_unique<Objects>(folder + "/objects");
        records = std::make_unique<ObjectsStore>(*database, *objects);
    }
    void TearDown() override {
        records.reset();
        DatabaseTest::TearDown();
    }
    std::string user(const std::string& email) {
        return store->create_user(email, "N", "h", false, 100)->id;
    }
    // Stores bytes and records them as an object of `owner`.
    StoredObject add(const std::string& owner, const std::string& key, const std::string& bytes,
                     const std::string& org = "", const std::string& copy_of = "") {
        StoredObject o{
            objects->put(bytes), owner,   org, key, static_cast<std::int64_t>(bytes.size()),
            "video/mp4",         copy_of, 500};
        records->add_object(o);
        return o;
    }
    bool has_bytes(const std::string& id) { return fs::exists(*objects->path_of(id)); }
    std::size_t files_in_folder() {
        std::size_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(objects->folder()))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    std::unique_ptr<Objects> objects;
    std::unique_ptr<ObjectsStore> records;
};

TEST_P(ObjectsStoreTest, AnOwnersKeyNamesOneObjectAndALaterOneReplacesIt) {
    std::string ann = user("ann@example.com"), bob = user("bob@example.com");
    StoredObject first = add(ann, "shared/u1/manifest.json", "{\"v\":1}");
    StoredObject copy = add(ann, "shared/u1/360p.mp4", "small", "", first.id);
    StoredObject in_org = add(ann, "shared/u1/manifest.json", "org", "org-1");
    StoredObject bobs = add(bob, "shared/u1/manifest.json", "bob");

    auto found = records->find_object(first.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, "shared/u1/manifest.json");
    EXPECT_EQ(found->size, 7);
    EXPECT_EQ(found->content_type, "video/mp4");
    EXPECT_EQ(found->org_id, "");
    EXPECT_EQ(found->created_at, 500);
    EXPECT_EQ(records->find_object(copy.id)->copy_of, first.id);
    EXPECT_EQ(found->id.size(), 32u);

    // The same key in another owner's or another organization's storage is another object.
    EXPECT_EQ(records->find_object_by_key(ann, "", "shared/u1/manifest.json")->id, first.id);
    EXPECT_EQ(records->find_object_by_key(ann, "org-1", "shared/u1/manifest.json")->id, in_org.id);
    EXPECT_EQ(records->find_object_by_key(bob, "", "shared/u1/manifest.json")->id, bobs.id);
    EXPECT_FALSE(records->find_object_by_key(bob, "", "shared/u1/360p.mp4"));
    EXPECT_EQ(records->used_bytes(ann), 7 + 5);

    StoredObject second = add(ann, "shared/u1/manifest.json", "{\"v\":22}");
    EXPECT_FALSE(records->find_object(first.id));
    EXPECT_FALSE(has_bytes(first.id));
    EXPECT_TRUE(has_bytes(second.id));
    EXPECT_EQ(records->find_object_by_key(ann, "", "shared/u1/manifest.json")->id, second.id);
    EXPECT_EQ(records->used_bytes(ann), 8 + 5);
    EXPECT_TRUE(records->find_object(in_org.id));
    EXPECT_TRUE(records->find_object(bobs.id));
}

TEST_P(ObjectsStoreTest, DeletingRemovesRecordAndBytesAndAUsersRecordsGoWithThem) {
    std::string ann = user("ann@example.com");
    StoredObject one = add(ann, "a", "1111");
    StoredObject two = add(ann, "b", "22");
    records->delete_object(one.id);
    EXPECT_FALSE(records->find_object(one.id));
    EXPECT_FALSE(has_bytes(one.id));
    records->delete_object(one.id); // again: nothing happens
    records->delete_object("not-an-id");
    EXPECT_EQ(records->objects_of(ann).size(), 1u);
    EXPECT_EQ(records->used_bytes(ann), 2);

    store->delete_user(ann);
    EXPECT_FALSE(records->find_object(two.id));
}

TEST_P(ObjectsStoreTest, UploadsFinishingOnOneKeyAtOnceLeaveOneObject) {
    std::string ann = user("ann@example.com");
    // More uploads at once than a few tries each would carry; each one's failure is reported
    // here rather than ending the test program from its thread.
    constexpr int uploads = 12;
    std::vector<std::string> failures(uploads);
    std::vector<std::thread> threads;
    for (int i = 0; i < uploads; ++i)
        threads.emplace_back([&, i] {
            try {
                add(ann, "same/key", std::string(10 + i, 'x'));
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < uploads; ++i)
        EXPECT_EQ(failures[i], "") << "upload " << i;
    auto all = records->objects_of(ann);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(has_bytes(all[0].id));
    EXPECT_EQ(files_in_folder(), 1u);
}

// The record goes in a transaction and the file after it: bytes whose removal didn't happen (a
// crash, or a file that wouldn't go) are removed at the next start, and only they.
TEST_P(ObjectsStoreTest, BytesLeftByAnUnfinishedRemovalGoAtTheNextStart) {
    std::string ann = user("ann@example.com");
    StoredObject kept = add(ann, "kept", "kept");
    StoredObject replaced = add(ann, "take.mp4", "first");
    StoredObject deleted = add(ann, "deleted", "gone");
    // A folder in place of each file makes its removal fail, as a crash at that point would.
    auto block = [&](const std::string& id) {
        fs::remove(*objects->path_of(id));
        fs::create_directories(*objects->path_of(id) + "/in-the-way");
    };
    block(replaced.id);
    block(deleted.id);
    StoredObject latest = add(ann, "take.mp4", "second");
    records->delete_object(deleted.id);
    EXPECT_FALSE(records->find_object(replaced.id));
    EXPECT_FALSE(records->find_object(deleted.id));
    EXPECT_TRUE(has_bytes(replaced.id));

    records->finish_removals(); // still in the way: noted for the next start
    EXPECT_TRUE(has_bytes(deleted.id));
    fs::remove_all(*objects->path_of(replaced.id));
    fs::remove_all(*objects->path_of(deleted.id));
    fs::create_directories(*objects->path_of(replaced.id)); // an empty folder goes
    records->finish_removals();
    EXPECT_FALSE(has_bytes(replaced.id));
    EXPECT_TRUE(has_bytes(kept.id));
    EXPECT_TRUE(has_bytes(latest.id));
    EXPECT_EQ(files_in_folder(), 2u);
    EXPECT_TRUE(database->query("SELECT object_id FROM object_removals").empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, ObjectsStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace cloud
