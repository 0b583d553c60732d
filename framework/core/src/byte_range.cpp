/*
 * Turns the text of a range header and a file size into the bytes to serve. An empty header yields
 * a default ParsedRange, a readable range yields RangeAsk::part with both ends inclusive, and the
 * rest, including several ranges or an empty file, yields unsatisfiable. number() reads the
 * digits, and parse_range then fits the result into the file.
 */
#include "fw/byte_range.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace fw {
namespace {

// Digits only; a number too large for 64 bits stands for the largest one, since every use
// clamps it to the file's size anyway.
bool number(const std::string& s, std::uint64_t& out) {
    // all_of holds for an empty string, so emptiness is tested first.
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    out = 0;
    for (const char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently to a small
        // number.
        if (out > (UINT64_MAX - digit) / 10) {
            out = UINT64_MAX;
            return true;
        }
        out = out * 10 + digit;
    }
    return true;
}

} // namespace

ParsedRange parse_range(const std::string& header, std::uint64_t size) {
    if (header.empty())
        return {};
    const ParsedRange bad{RangeAsk::unsatisfiable, {0, 0}};
    if (!header.starts_with("bytes=") || size == 0)
        return bad;
    const std::string spec = header.substr(6);
    const auto dash = spec.find('-');
    if (spec.find(',') != std::string::npos || dash == std::string::npos)
        return bad;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    ByteRange r{};
    if (a.empty()) {
        std::uint64_t n;
        if (!number(b, n) || n == 0)
            return bad;
        // No start means the last n bytes: "-500" of 2000 gives 1500 to 1999, and "-5000" gives
        // the whole file.
        r.start = n >= size ? 0 : size - n;
        r.end = size - 1;
    } else {
        if (!number(a, r.start) || r.start >= size)
            return bad;
        if (b.empty())
            r.end = size - 1;
        else if (!number(b, r.end) || r.end < r.start)
            return bad;
        // An end past the file is cut: "0-999" of 500 bytes gives 0 to 499.
        r.end = std::min(r.end, size - 1);
    }
    return {RangeAsk::part, r};
}

} // namespace fw
