// The folders of two-second stream pieces kept for the cloud upload: one folder per broadcast
// under the cache's "stream-pieces", one "<seq>.ts" file per piece.
#pragma once

#include "fw/ipc.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::live {

// The pieces folder of a broadcast: its name is 1 to 64 ASCII letters, digits, "-" or "_".
fw::Result<std::filesystem::path> pieces_dir(const std::filesystem::path& cache,
                                             const std::string& name);

// The file of piece `seq` of the broadcast (which may not exist).
fw::Result<std::filesystem::path> piece_file(const std::filesystem::path& cache,
                                             const std::string& name, std::int64_t seq);
fw::Result<fw::Bytes> piece_read(const std::filesystem::path& cache, const std::string& name,
                                 std::int64_t seq);
// A missing piece is already done.
fw::Result<void> piece_done(const std::filesystem::path& cache, const std::string& name,
                            std::int64_t seq);
// Every broadcast folder with the sequence numbers of its pieces, names and numbers ascending.
std::vector<std::pair<std::string, std::vector<std::int64_t>>>
pieces_left(const std::filesystem::path& cache);
// Removes the broadcast's folder with everything in it; a missing folder is no failure.
fw::Result<void> pieces_clear(const std::filesystem::path& cache, const std::string& name);

} // namespace velmora::live
