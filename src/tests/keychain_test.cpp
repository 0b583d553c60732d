// The keychain store against a real Secret Service. Run through with-keyring.sh, which gives each
// process a private session bus: with a fresh unlocked gnome-keyring (Keychain.*, KeychainLocked.*)
// or with no Secret Service at all (KeychainNone.*).
#include "keychain/secret_service.hpp"
#include "keychain/stream_keys.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <memory>

using namespace velmora::keychain;

namespace {

const std::string identifier = "com.nordquill.velmora";
const std::string keys = stream_key_service(identifier);
const std::string session = session_service(identifier);

const SecretSchema& generic = velmora::keychain::item_schema();

// What the Secret Service itself holds, asked without the store and its cache.
std::optional<std::string> stored(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&generic, nullptr, &error, "service", service.c_str(),
                                              "account", account.c_str(), nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    if (!text)
        return std::nullopt;
    std::string value = text;
    secret_password_free(text);
    return value;
}

// Another program changing an item behind the store's back.
void store_directly(const std::string& service, const std::string& account, const char* text) {
    GError* error = nullptr;
    secret_password_store_sync(&generic, SECRET_COLLECTION_DEFAULT, "test", text, nullptr, &error,
                               "service", service.c_str(), "account", account.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_TRUE(secret_collection_get_locked(collection));
    g_object_unref(collection);
    g_object_unref(service);
}

std::optional<std::string> value_of(const Answer& a) {
    if (auto* e = std::get_if<KeychainError>(&a)) {
        ADD_FAILURE() << e->message;
        return std::nullopt;
    }
    return std::get<std::optional<std::string>>(a);
}

KeychainError error_of(const Answer& a) {
    if (auto* e = std::get_if<KeychainError>(&a))
        return *e;
    ADD_FAILURE() << "answered a value instead of failing";
    return {};
}

} // namespace

TEST(Keychain, StreamKeysAndTheSessionTokenAreKeptAsItems) {
    EXPECT_EQ(keys, "com.nordquill.velmora.stream-key");
    EXPECT_EQ(session, "com.nordquill.velmora.session");

    EXPECT_EQ(value_of(get(keys, "yt")), std::nullopt);
    EXPECT_EQ(put(keys, "yt", "live-key-1"), std::nullopt);
    EXPECT_EQ(value_of(get(keys, "yt")), "live-key-1");
    EXPECT_EQ(stored(keys, "yt"), "live-key-1");
    // Replaced, not added beside: a second item would make every later call ambiguous.
    EXPECT_EQ(put(keys, "yt", "live-key-2"), std::nullopt);
    EXPECT_EQ(stored(keys, "yt"), "live-key-2");
    EXPECT_EQ(put(keys, "yt", ""), std::nullopt);
    EXPECT_EQ(value_of(get(keys, "yt")), "");
    EXPECT_EQ(stored(keys, "yt"), "");
    EXPECT_EQ(put(keys, "yt", std::nullopt), std::nullopt);
    EXPECT_EQ(value_of(get(keys, "yt")), std::nullopt);
    EXPECT_EQ(stored(keys, "yt"), std::nullopt);
    EXPECT_EQ(put(keys, "never-stored", std::nullopt), std::nullopt);

    const std::string token = "https://cloud.example s3cr3t token";
    EXPECT_EQ(put(session, "token", token), std::nullopt);
    EXPECT_EQ(stored(session, "token"), token);
    EXPECT_EQ(stored(keys, "token"), std::nullopt); // the services stay apart
    EXPECT_EQ(put(session, "token", std::nullopt), std::nullopt);
    EXPECT_EQ(stored(session, "token"), std::nullopt);
}

TEST(Keychain, KnownEntriesAreAnsweredFromMemory) {
    EXPECT_EQ(put(keys, "twitch", "mine"), std::nullopt);
    store_directly(keys, "twitch", "changed elsewhere");
    EXPECT_EQ(value_of(get(keys, "twitch")), "mine");

    // Found absent once, absent until the store itself writes it.
    EXPECT_EQ(value_of(get(keys, "kick")), std::nullopt);
    store_directly(keys, "kick", "appeared");
    EXPECT_EQ(value_of(get(keys, "kick")), std::nullopt);

    // Never asked before: read from the keychain.
    store_directly(keys, "owncast", "from another program");
    EXPECT_EQ(value_of(get(keys, "owncast")), "from another program");
}

TEST(KeychainLocked, EveryCallThatReachesTheKeychainAnswersLocked) {
    EXPECT_EQ(put(keys, "yt", "before locking"), std::nullopt);
    EXPECT_EQ(put(keys, "fb", "also before"), std::nullopt);
    EXPECT_EQ(put(session, "token", "t"), std::nullopt);
    lock_default_collection();

    // Known already: answered without the keychain.
    EXPECT_EQ(value_of(get(keys, "yt")), "before locking");

    const std::string prefix =
        "The keychain isn't available: Couldn't access platform secure storage: ";
    auto locked = [&](const KeychainError& e) {
        EXPECT_EQ(e.kind, Kind::locked) << e.message;
        EXPECT_EQ(e.message.rfind(prefix, 0), 0u) << e.message;
        EXPECT_EQ(e.message.find("s3cr3t"), std::string::npos);
    };
    auto failed_put = put(keys, "yt", "s3cr3t new key");
    ASSERT_TRUE(failed_put);
    locked(*failed_put);
    // The failed write forgot what was known, so the keychain is asked again.
    locked(error_of(get(keys, "yt")));
    auto failed_delete = put(keys, "fb", std::nullopt);
    ASSERT_TRUE(failed_delete);
    locked(*failed_delete);
    locked(error_of(get(keys, "never-stored")));
    auto failed_new = put(keys, "new", "s3cr3t");
    ASSERT_TRUE(failed_new);
    locked(*failed_new);
}

TEST(KeychainNone, NoSecretServiceAnswersNone) {
    auto none = [](const KeychainError& e) {
        EXPECT_EQ(e.kind, Kind::none) << e.message;
        EXPECT_EQ(
            e.message.rfind("The keychain isn't available: Platform secure storage failure: ", 0),
            0u)
            << e.message;
    };
    none(error_of(get(keys, "yt")));
    none(error_of(get(session, "token")));
    auto p = put(keys, "yt", "key");
    ASSERT_TRUE(p);
    none(*p);
    auto d = put(session, "token", std::nullopt);
    ASSERT_TRUE(d);
    none(*d);
    // Failures are never remembered: the next call asks again, and fails the same way.
    none(error_of(get(keys, "yt")));
}
