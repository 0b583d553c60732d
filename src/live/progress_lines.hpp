// Reading an ffmpeg child's standard error: its "key=value" progress lines and its messages, of
// which the newest few are kept to explain a failure.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::live {

class LastLines {
  public:
    static constexpr std::size_t kept = 6;
    void add(std::string line);
    // The lines joined with line breaks, or nothing when there are none.
    std::optional<std::string> joined() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

// What one line of standard error says.
struct StderrLine {
    enum class Kind { skip, message, progress } kind = Kind::skip;
    std::string text;  // the trimmed message, or the progress key
    std::string value; // the trimmed progress value
};
StderrLine classify(std::string_view line);

// Calls `line` for each line read from `fd` (through an 8 KiB buffer) until end of file or a read
// error. Lines of any length are whole; bytes are passed as they are.
void read_lines(int fd, const std::function<void(std::string_view)>& line);

// The value of "speed": trailing "x" removed, a finite decimal number, or nothing.
std::optional<double> speed_value(std::string_view value);
// The value of "out_time_us" as seconds, or nothing when it isn't a number.
std::optional<double> out_time_seconds(std::string_view value);
// "total_size" after an optional "+": true when a decimal count above 0.
bool wrote_bytes(std::string_view value);

} // namespace velmora::live
