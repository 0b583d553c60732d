// Updates of the program: a signed manifest at the configured endpoint names a newer version and
// its archive; the archive is downloaded, checked against the configured minisign public key and
// unpacked over the program's files.
#pragma once

#include "fw/plugin.hpp"
#include "fw/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plugins::updater {

// `settings`: {"endpoints": [url, ...], "pubkey": base64 of the minisign public-key file}.
// `install_dir`: where the archive's files go (the running program's folder).
Plugin plugin(nlohmann::json settings, std::filesystem::path install_dir);

// The pieces, apart from the plugin so that they can be tested.

// Whether updates may come from `url`: https, or plain http to the machine itself; never an
// address with user information.
bool address_allowed(const std::string& url);

// Whether version `a` is newer than `b` (semantic versions; a pre-release is older than its
// release).
bool newer(std::string_view a, std::string_view b);

// A file's BLAKE2b-512 digest.
using Digest = std::array<std::uint8_t, 64>;

// Checks a minisign signature (the base64 of the signature file, as the manifest carries it)
// of `data` against the public key (the base64 of the public-key file). `digest`, when given, is
// `data`'s digest taken already (a prehashed signature then needn't read `data` again).
Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                              std::string_view pubkey_b64, const Digest* digest = nullptr);

// Unpacks a .tar.gz into `dir`, all or nothing: the archive is checked whole against itself and
// the installed files (names outside `dir`, a name given twice, a file where a folder stands or
// the other way round), written into a staging folder, and only then moved into place; a move
// that fails puts back every file already replaced.
Result<std::vector<std::filesystem::path>> unpack(std::span<const std::uint8_t> archive,
                                                  const std::filesystem::path& dir);

} // namespace fw::plugins::updater
