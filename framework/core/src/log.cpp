/*
 * Hands log text to one replaceable sink, or drops it when none is set.
 */
#include "fw/log.hpp"

#include <mutex>

namespace fw::log {
namespace {
std::mutex sink_mutex;
Sink& sink() {
    static Sink s;
    return s;
}
} // namespace

void set_sink(Sink s) {
    std::lock_guard lock(sink_mutex);
    sink() = std::move(s);
}

void write(Level level, std::string_view text) {
    // Held while the sink runs, so a sink must not log or replace itself.
    std::lock_guard lock(sink_mutex);
    if (sink())
        sink()(level, text);
}

} // namespace fw::log
