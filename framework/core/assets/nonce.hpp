#pragma once

#include <optional>
#include <string>

namespace fw::assets {

// 128 bits from the system's CSPRNG as 32 hex digits; empty when the generator fails.
std::optional<std::string> random_nonce();

} // namespace fw::assets
