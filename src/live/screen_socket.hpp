// Where the encoder listens for the screen feed: "velmora-live-<pid>-<session>.sock" in the app
// cache folder, or, when that path is too long for a socket address, in a folder only this user
// can enter.
#pragma once

#include "fw/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::live {

inline constexpr std::size_t socket_path_limit = 100; // bytes, a socket address holds fewer

std::string socket_name(std::uint32_t session);

// Makes the cache folder when missing, forms the path and removes any file already there.
// `runtime` is the user's private runtime folder when there is one (may be empty).
fw::Result<std::filesystem::path> screen_socket_path(const std::filesystem::path& cache,
                                                     const std::filesystem::path& runtime,
                                                     std::uint32_t session);

// Removes the socket file, and the private folder made for it, ignoring failures.
void remove_screen_socket(const std::filesystem::path& socket);

// $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else may enter.
std::filesystem::path private_runtime_dir();

} // namespace velmora::live
