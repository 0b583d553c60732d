// The crash report file: its name, its JSON text, and which names in the folder are reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::crash_log {

struct Location {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// Milliseconds since the Unix epoch, 0 before it. Safe in a signal handler.
std::int64_t now_ms();

// "<ms>-panic.json"
std::string report_name(std::int64_t at_ms);

// One compact JSON object: at, frames [{col, file, fn, line}], kind, message, type, version.
// Bytes of the message that aren't UTF-8 become U+FFFD.
std::string report_text(std::int64_t at_ms, const Location& where, std::string_view message,
                        std::string_view version);

// A name whose extension (after the last dot, exact case) is "json"; a name that begins with its
// only dot has no extension. Only these are taken, and only these count toward the limit.
bool is_report_name(std::string_view name);

// A report is written only while the folder holds at most this many reports.
inline constexpr std::size_t reports_before_full = 9;

} // namespace velmora::crash_log
