// The Range header of a file request: which bytes of a file of a known size were asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fw {

struct ByteRange {
    std::uint64_t start, end; // inclusive
};

enum class RangeAsk { whole, part, unsatisfiable };

struct ParsedRange {
    RangeAsk ask = RangeAsk::whole;
    ByteRange range{0, 0};
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" (one range; several are not served). No header asks for
// the whole file; a malformed header or one outside the file is unsatisfiable.
ParsedRange parse_range(const std::string& header, std::uint64_t size);

} // namespace fw
