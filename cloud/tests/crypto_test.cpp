/*
 * Checks the crypto helpers against known answers and by round trips, with wrong keys, a changed
 * byte and a late code as the refusals. Each test calls crypto::init() before it uses any other
 * helper, so it can also run alone.
 */
#include "crypto.hpp"

#include <gtest/gtest.h>

namespace cloud {
namespace {

TEST(Crypto, TotpMatchesTheRfc6238Vectors) {
    crypto::init();
    // The SHA-1 vectors of RFC 6238, last six digits.
    const std::string secret = "12345678901234567890";
    // Codes belong to 30-second steps: 1111111109 / 30 is 37037036 and 1111111111 / 30 is
    // 37037037, so these two neighbours fall on either side of a boundary. The last time doesn't
    // fit in 32 bits.
    const std::pair<std::int64_t, const char*> vectors[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& [time, code] : vectors) {
        EXPECT_EQ(crypto::totp(secret, time / 30), code) << time;
        EXPECT_EQ(crypto::totp_match(secret, code, time), time / 30);
    }
    // One step either side is accepted, two are not.
    EXPECT_TRUE(crypto::totp_match(secret, "287082", 59 + 30));
    // 119 / 30 is step 3, while the code belongs to step 1.
    EXPECT_FALSE(crypto::totp_match(secret, "287082", 59 + 60));
}

TEST(Crypto, EncodingsRoundTrip) {
    crypto::init();
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    for (std::string bytes : {std::string(""), std::string("f"), std::string("\x00\xff\x10", 3),
                              crypto::random_bytes(33)}) {
        EXPECT_EQ(crypto::base32_decode(crypto::base32(bytes)), bytes);
        EXPECT_EQ(crypto::base64url_decode(crypto::base64url(bytes)), bytes);
    }
    // Six bytes are 48 bits, so ten characters of five bits, without padding.
    EXPECT_EQ(crypto::base32("foobar"), "MZXW6YTBOI");
    EXPECT_EQ(crypto::random_token().size(), 43u);
    // An S256 challenge as Python's hashlib and base64 make it.
    EXPECT_EQ(crypto::base64url(crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWEOEjXk")),
              "TP3DZQl9rJnri9eRuZaFS6Q7czCrth7sEZC00LreApo");
}

TEST(Crypto, PasswordsAndSealedSecrets) {
    crypto::init();
    std::string stored = crypto::hash_password("correct horse");
    EXPECT_TRUE(stored.starts_with("$argon2id$"));
    EXPECT_TRUE(crypto::verify_password(stored, "correct horse"));
    EXPECT_FALSE(crypto::verify_password(stored, "correct horsf"));

    std::string key = crypto::random_bytes(32);
    std::string sealed = crypto::seal(key, "secret");
    EXPECT_EQ(sealed.find("secret"), std::string::npos);
    EXPECT_EQ(crypto::open(key, sealed), "secret");
    EXPECT_FALSE(crypto::open(crypto::random_bytes(32), sealed));
    // Swapping A and B changes the character whatever it was.
    sealed[10] = sealed[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(crypto::open(key, sealed));
}

} // namespace
} // namespace cloud
