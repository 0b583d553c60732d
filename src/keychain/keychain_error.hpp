// What a keychain command answers when the keychain can't serve it: a kind the pages act on and
// a sentence for people. A secret never appears in either.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::keychain {

enum class Kind { none, locked, failed, unsupported };

struct KeychainError {
    Kind kind = Kind::failed;
    std::string message;

    nlohmann::ordered_json to_json() const;
    bool operator==(const KeychainError&) const = default;
};

std::string_view kind_name(Kind kind);

// How the keychain layer failed. Its description is what follows the fixed prefix of its
// category: "Couldn't access platform secure storage: " for no_access, "Platform secure storage
// failure: " for platform.
struct LayerError {
    enum class Category { no_access, platform, bad_encoding, too_long, invalid, ambiguous };
    Category category = Category::platform;
    std::string detail;

    // The layer's whole description, prefix included.
    std::string description() const;
};

KeychainError describe(const LayerError& error);

// True when a platform failure's text says that no secret service answered at all.
bool says_nothing_answered(std::string_view text);

// An account (a destination's id) is 1 to 200 bytes of UTF-8 without control characters.
bool acceptable_account(std::string_view account);
KeychainError rejected_account();

} // namespace velmora::keychain
