/*
 * Runs tables of inputs through the keychain's id check and its error mapping, without storing or
 * reading an item. The first test fixes which destination ids are accepted and the JSON of the
 * refusal. The second passes storage layer errors to describe, compares the resulting kind and
 * message, and then checks the JSON made from one of them. Whole strings are compared, so a
 * changed word or key order fails.
 */
#include "keychain/keychain_error.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora::keychain;

TEST(KeychainRules, DestinationIds) {
    struct Case {
        std::string id;
        bool ok;
    };
    // The limit counts bytes, not letters: 198 letters plus a two-byte one make 200 and pass,
    // while 199 plus the same letter make 201 and fail. Tab, newline, DEL and the characters tried
    // up to U+009F are refused; U+00A0, just past them, passes, as does a lone space.
    const std::vector<Case> cases = {
        {"youtube-main", true},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {std::string(198, 'a') + "\xc3\xa9", true},  // 200 bytes, the last letter two of them
        {std::string(199, 'a') + "\xc3\xa9", false}, // 201 bytes
        {"", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7f", false},
        {"a\xc2\x85", false}, // U+0085
        {"a\xc2\x9f", false}, // U+009F
        {"a\xc2\xa0", true},  // U+00A0
        {"Zürich Stream 直播", true},
        {" ", true},
        {"\xff\xfe", false},     // not UTF-8
        {"\xc0\xaf", false},     // overlong
        {"\xed\xa0\x80", false}, // a surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptable_account(c.id), c.ok) << c.id;
    EXPECT_EQ(rejected_account().to_json().dump(),
              R"({"kind":"failed","message":"Not a destination id."})");
}

TEST(KeychainRules, LayerFailuresMapToKinds) {
    using C = LayerError::Category;
    struct Case {
        LayerError error;
        Kind kind;
        std::string message;
    };
    const std::string prefix = "The keychain isn't available: ";
    // The category alone doesn't settle the kind: a platform error becomes none when its detail
    // tells of a missing service or session bus, and failed otherwise, as with the timeout. The
    // bad_encoding case has an empty detail and still gets a full sentence.
    const std::vector<Case> cases = {
        {{C::no_access, "the keychain is locked"},
         Kind::locked,
         prefix + "Couldn't access platform secure storage: the keychain is locked"},
        {{C::platform, "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                       "org.freedesktop.secrets was not provided by any .service files"},
         Kind::none,
         prefix + "Platform secure storage failure: GDBus.Error:org.freedesktop.DBus.Error."
                  "ServiceUnknown: The name org.freedesktop.secrets was not provided by any "
                  ".service files"},
        {{C::platform, "no secret service provider: the session bus is out of reach (x)"},
         Kind::none,
         prefix + "Platform secure storage failure: no secret service provider: the session bus "
                  "is out of reach (x)"},
        {{C::platform, "DBUS_SESSION_BUS_ADDRESS is not set"},
         Kind::none,
         prefix + "Platform secure storage failure: DBUS_SESSION_BUS_ADDRESS is not set"},
        // The phrases match with their exact case only.
        {{C::platform, "No Secret Service Provider"},
         Kind::failed,
         prefix + "Platform secure storage failure: No Secret Service Provider"},
        {{C::platform, "Timeout was reached"},
         Kind::failed,
         prefix + "Platform secure storage failure: Timeout was reached"},
        {{C::bad_encoding, ""}, Kind::failed, prefix + "Data is not UTF-8 encoded"},
        {{C::ambiguous, "Entry is matched by 2 credentials: /a, /b"},
         Kind::failed,
         prefix + "Entry is matched by 2 credentials: /a, /b"},
    };
    for (const auto& c : cases) {
        auto e = describe(c.error);
        EXPECT_EQ(e.kind, c.kind) << c.error.detail;
        EXPECT_EQ(e.message, c.message);
    }
    // The record the pages read: kind first, then message.
    EXPECT_EQ(describe({C::no_access, "x"}).to_json().dump(),
              R"({"kind":"locked","message":"The keychain isn't available: Couldn't access )"
              R"(platform secure storage: x"})");
}
