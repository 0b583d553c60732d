/*
 * Turns raw bytes into valid UTF-8 and cuts a stream of them into lines. feed keeps the unfinished
 * line as raw bytes in pending_ and converts it only once a separator ends it, so a character
 * split between two chunks is whole again before it is checked. finish gives out what is left and
 * resets the state.
 */
#include "text.hpp"

namespace fw::plugins::shell {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence that starts at `i`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    // A plain char may be signed, and 0xC3 would then compare as a negative number.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Checked before a later byte is read, so a sequence cut off by the end of the input counts as
    // invalid.
    if (i + len > s.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return len;
}

} // namespace

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t n = sequence_length(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(replacement);
            // Only one byte is passed over and the next is tried afresh: C0 AF gives two
            // replacements, FF 78 gives one and then x.
            ++i;
        }
    }
    return out;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\n' && after_cr_) {
            after_cr_ = false; // the LF of a CR LF pair: that line has already ended
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\n' || c == '\r') {
            lines.push_back(valid_utf8(pending_));
            pending_.clear();
        } else {
            pending_.push_back(c);
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish() {
    std::vector<std::string> lines;
    if (!pending_.empty())
        lines.push_back(valid_utf8(pending_));
    pending_.clear();
    after_cr_ = false;
    return lines;
}

} // namespace fw::plugins::shell
