#include "fw/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace fw {
namespace {
std::mutex hook_mutex;
PanicHook& hook() {
    static PanicHook h;
    return h;
}
} // namespace

void set_panic_hook(PanicHook h) {
    std::lock_guard lock(hook_mutex);
    hook() = std::move(h);
}

void panic(std::string_view message) {
    PanicHook h;
    {
        std::lock_guard lock(hook_mutex);
        h = hook();
    }
    if (h)
        h(message);
    std::string line = "velmora: panicked: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(panic_exit_status);
}

} // namespace fw
