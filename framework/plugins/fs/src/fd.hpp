// An owned file descriptor and the loops that read or write all of a buffer through one.
#pragma once

#include "fw/ipc.hpp"
#include "fw/result.hpp"
#include "fw/no_follow.hpp"
#include "fw/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <span>

namespace fw::plugins::fs {

using Fd = fw::UniqueFd;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// A folder listing that closes itself (and the descriptor it was opened from).
using DirPtr = std::unique_ptr<DIR, CloseDir>;
using fw::open_no_follow;
using fw::open_parent_no_follow;

// The system's sentence for an error number, such as "No such file or directory".
std::string errno_text(int err);

// Each answers 0 or the error number of the failure.
int write_all(int fd, std::span<const std::uint8_t> data);
// Reads up to `max` bytes, stopping early only at the end of the file.
int read_up_to(int fd, std::size_t max, Bytes& out);
// Reads everything from the current position to the end of the file.
int read_to_end(int fd, Bytes& out);

} // namespace fw::plugins::fs
