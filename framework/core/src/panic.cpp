/*
 * Ends the process on a fatal error: the installed hook runs first, then one line goes to stderr,
 * then the process exits with panic_exit_status.
 */
#include "fw/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace fw {
namespace {
std::mutex hook_mutex;
PanicHook& hook() {
    static PanicHook h;
    return h;
}
} // namespace

PanicHook set_panic_hook(PanicHook h) {
    std::lock_guard lock(hook_mutex);
    return std::exchange(hook(), std::move(h));
}

void panic(std::string_view message, std::source_location location) {
    PanicHook h;
    {
        std::lock_guard lock(hook_mutex);
        // Copied so that the hook runs unlocked and may call set_panic_hook without deadlock.
        h = hook();
    }
    if (h)
        h(PanicInfo{message, location});
    std::string line = "velmora: panicked at " + std::string(location.file_name()) + ":" +
                       std::to_string(location.line()) + ":" + std::to_string(location.column()) +
                       ": " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // _Exit skips destructors and exit handlers, and needn't flush streams, hence the fflush
    // above.
    std::_Exit(panic_exit_status);
}

} // namespace fw
