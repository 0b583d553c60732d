// Writing one report into the reports folder, with nothing but system calls and stack buffers,
// so that a fatal signal's handler can do it as well as a panic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::crash_log {

// Creates the folder (with its parents), counts the reports in it and, unless it already holds
// more than nine, writes `text` to "<at_ms>-panic.json" there, replacing a file of that name.
// False when nothing was written. Async-signal-safe.
bool write_report_file(const char* folder, std::int64_t at_ms, const char* text,
                       std::size_t length);

} // namespace velmora::crash_log
