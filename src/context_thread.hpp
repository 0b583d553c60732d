// Builds the compiled configuration on a thread of its own with an 8 MiB stack.
#pragma once

#include "config/app_context.hpp"

#include <memory>

namespace velmora {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Ends the process with status 101 when the thread can't start or the build fails.
std::shared_ptr<const config::AppContext> build_context_on_thread();

} // namespace velmora
