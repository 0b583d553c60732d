// The bodies of a session's threads, each given what it shares with the others.
#pragma once

#include "live/progress_lines.hpp"
#include "live/session.hpp"

#include <filesystem>

namespace velmora::live {

// Writes to a pipe or socket; false at the first failure. Callers run with SIGPIPE blocked.
bool write_all(int fd, const std::uint8_t* data, std::size_t size);
// A thread that writes to pipes whose reader may be gone takes the failure as EPIPE.
void block_broken_pipe_signal();

// Reads the encoder's output in blocks, through the filter when there is one, to every
// destination; closes every destination's queue at the end.
void fan_out(fw::UniqueFd output, std::shared_ptr<Shared> shared,
             std::unique_ptr<StreamFilter> filter);

// Runs relay attempts for destination `index` until its stream ends or it fails for good.
void run_relay(std::shared_ptr<Shared> shared, std::size_t index, std::filesystem::path program);

// Cuts destination `index`'s stream into piece files in its folder, announcing each through
// `emit`, until the stream ends or a piece can't be saved.
void run_pieces(std::shared_ptr<Shared> shared, std::size_t index,
                std::function<void(const PieceEvent&)> emit);

// Writes the screen feed to the encoder's socket once the encoder listens there, then removes
// the socket file.
void feed_screen(std::filesystem::path socket, std::shared_ptr<BlockQueue> feed,
                 std::shared_ptr<Shared> shared, std::shared_ptr<SharedProcess> encoder);

} // namespace velmora::live
