// A file descriptor that closes itself.
#pragma once

#include "fw/unique_fd.hpp"

namespace fw::plugins::shell {

using Fd = fw::UniqueFd;

} // namespace fw::plugins::shell
