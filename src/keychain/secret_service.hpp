// The keychain layer: generic passwords of the desktop's Secret Service (over D-Bus), one per
// service and account. Every call may wait for the service or for the user (an unlock prompt), so
// none runs on the main thread.
#pragma once

#include "keychain/keychain_error.hpp"

#include <libsecret/secret.h>
#include <optional>
#include <string>
#include <variant>

namespace velmora::keychain {

// How items are found: by their service and account alone, whichever schema name stored them.
const SecretSchema& item_schema();

// The stored text, nothing when no item matches, or how the layer failed.
using Lookup = std::variant<std::optional<std::string>, LayerError>;

Lookup read_secret(const std::string& service, const std::string& account);

// Stores the text (creating or replacing the item), or deletes the item when there is none; a
// missing item is already deleted.
std::optional<LayerError> write_secret(const std::string& service, const std::string& account,
                                       const std::optional<std::string>& text);

} // namespace velmora::keychain
