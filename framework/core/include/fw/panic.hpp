// The end of the program on a failure it cannot go on from: hooks run, then exit status 101.
#pragma once

#include <functional>
#include <string_view>

namespace fw {

inline constexpr int panic_exit_status = 101;

// A hook that sees every panic before the process ends (the crash reporter installs one).
using PanicHook = std::function<void(std::string_view message)>;
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message);

} // namespace fw
