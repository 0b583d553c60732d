// The end of the program on a failure it cannot go on from: hooks run, then exit status 101.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace fw {

inline constexpr int panic_exit_status = 101;

// What a panic knows: its message and the place in the source that raised it.
struct PanicInfo {
    std::string_view message;
    std::source_location location;
};

// A hook that sees every panic before the process ends (the crash reporter installs one).
// Installing one answers the hook it replaces, so that the new one can pass each panic on.
using PanicHook = std::function<void(const PanicInfo&)>;
PanicHook set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());

} // namespace fw
