/*
 * Splits a child's standard error into lines, sorts them into progress pairs and messages, and
 * parses the values of three progress keys. read_lines calls back for each line, classify judges a
 * single line, and the value parsers take the text after the "=". Malformed values give nothing or
 * false rather than an error. LastLines guards its lines with its own mutex, so one thread can add
 * while another joins them.
 */
#include "live/progress_lines.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace velmora::live {
namespace {

bool space(char c) {
    // A fixed list, unlike isspace, doesn't depend on the locale and is defined for negative char
    // values.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A whole decimal number (sign, digits, point, exponent), nothing else.
std::optional<double> decimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double v = 0;
    // from_chars also reads "inf" and "nan", which is why the callers test for finite values, and
    // it refuses a leading "+".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

} // namespace

void LastLines::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    while (lines_.size() > kept)
        lines_.pop_front();
}

std::optional<std::string> LastLines::joined() const {
    std::lock_guard lock(mutex_);
    if (lines_.empty())
        return std::nullopt;
    std::string out;
    for (const auto& l : lines_) {
        if (!out.empty())
            out += '\n';
        out += l;
    }
    return out;
}

StderrLine classify(std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.starts_with("Last message repeated"))
        return {};
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return {StderrLine::Kind::message, std::string(line), {}};
    const std::string_view key = line.substr(0, eq);
    // A space before the "=" marks prose: "speed=1.02x" is progress, while "Option a = b" is a
    // message.
    if (key.find(' ') != std::string_view::npos)
        return {StderrLine::Kind::message, std::string(line), {}};
    if (key.empty())
        return {};
    return {StderrLine::Kind::progress, std::string(key), std::string(trim(line.substr(eq + 1)))};
}

// Blocks while the other end is open and silent. The view passed to the callback is valid only
// during the call, as the buffer and pending are used again; a line's "\r" is left in.
void read_lines(int fd, const std::function<void(std::string_view)>& line) {
    char buffer[8192];
    std::string pending;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        for (;;) {
            const auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                // Keeps the unfinished tail for the next read: "ab" followed by "c\nd" gives
                // "abc", then "d" at the end.
                pending.append(chunk);
                break;
            }
            if (pending.empty()) {
                line(chunk.substr(0, nl));
            } else {
                pending.append(chunk.substr(0, nl));
                line(pending);
                pending.clear();
            }
            chunk.remove_prefix(nl + 1);
        }
    }
    // The last line may lack its line break and is still delivered.
    if (!pending.empty())
        line(pending);
}

std::optional<double> speed_value(std::string_view value) {
    value = trim(value);
    // "1.02x" becomes 1.02; "N/A" isn't a number and gives nothing.
    while (!value.empty() && value.back() == 'x')
        value.remove_suffix(1);
    auto v = decimal(value);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::optional<double> out_time_seconds(std::string_view value) {
    auto v = decimal(trim(value));
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    // The value is in microseconds: 2500000 gives 2.5.
    return *v / 1'000'000.0;
}

bool wrote_bytes(std::string_view value) {
    value = trim(value);
    // from_chars doesn't accept a plus sign, so it is removed first.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return false;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // "0", a negative number, trailing text and a count beyond 64 bits all give false.
    return ec == std::errc() && end == value.data() + value.size() && n > 0;
}

} // namespace velmora::live
