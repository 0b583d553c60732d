// The keychain store of the pages' secrets: stream keys by destination id and the cloud session
// token, kept as Secret Service items and remembered in a process-wide cache once known.
#pragma once

#include "fw/plugin.hpp"
#include "keychain/keychain_error.hpp"

#include <optional>
#include <string>
#include <variant>

namespace velmora::keychain {

// The two services, named from the program's identifier.
std::string stream_key_service(const std::string& identifier);
std::string session_service(const std::string& identifier);

using Answer = std::variant<std::optional<std::string>, KeychainError>;

// The text stored for (service, account), or nothing; answered from the cache once known. Both
// wait for the keychain: call them off the main thread. The caller holds no lock; these take the
// one lock that keeps keychain work from overlapping.
Answer get(const std::string& service, const std::string& account);
// Stores the text, or deletes the item when there is none. A failure forgets the cached entry.
std::optional<KeychainError> put(const std::string& service, const std::string& account,
                                 const std::optional<std::string>& text);

// The six app commands: stream_key_get/set/delete and session_token_get/set/delete.
fw::Commands commands();

} // namespace velmora::keychain
