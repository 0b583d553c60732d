// A logging facade: callers report warnings, and nothing is written unless a sink is installed.
#pragma once

#include <functional>
#include <string_view>

namespace fw::log {

enum class Level { debug, info, warn, error };
using Sink = std::function<void(Level, std::string_view)>;

void set_sink(Sink sink);
void write(Level level, std::string_view text);
inline void warn(std::string_view text) {
    write(Level::warn, text);
}
inline void error(std::string_view text) {
    write(Level::error, text);
}

} // namespace fw::log
