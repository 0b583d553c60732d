// Answers with a file's bytes, whole or one byte range, without reading them here: the server
// sends them after the headers (see server.cpp).
#include "http/api.hpp"

#include <charconv>
#include <sys/stat.h>

namespace cloud {

namespace {

// Accepts plain decimal digits only: empty text, a sign, trailing characters ("12x") and values
// beyond 64 bits all give nothing. The caller has to tell a missing number from a malformed one
// itself.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct Span {
    std::uint64_t first = 0, last = 0; // inclusive
};

// These become the statuses 200, 206 and 416 in send_file().
enum class RangeAsk { whole, span, unsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range. Anything else (several ranges, other units,
// malformed text) is answered with the whole file, which a client must accept.
RangeAsk parse_range(std::string_view header, std::uint64_t size, Span& span) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit))
        return RangeAsk::whole;
    std::string_view spec = header.substr(unit.size());
    if (spec.find(',') != std::string_view::npos)
        return RangeAsk::whole;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return RangeAsk::whole;
    auto first = number(spec.substr(0, dash));
    auto last = number(spec.substr(dash + 1));
    // Text stands before the dash but isn't a number, as in "x-5". A dash at position 0 is the
    // "last n bytes" form instead.
    if (!first && dash > 0)
        return RangeAsk::whole;
    if (!first) {
        // The last n bytes.
        if (!last)
            return RangeAsk::whole;
        // An empty file has no last byte, and size - 1 below would wrap.
        if (*last == 0 || size == 0)
            return RangeAsk::unsatisfiable;
        // With 2000 bytes, "-500" gives 1500 to 1999; "-5000" is cut to the size and gives 0 to
        // 1999.
        span = {size - std::min(*last, size), size - 1};
        return RangeAsk::span;
    }
    // Tells "5-x", which is malformed, from "5-", which runs to the end.
    if (dash + 1 < spec.size() && !last)
        return RangeAsk::whole;
    if (last && *last < *first)
        return RangeAsk::whole;
    // Also catches an empty file, so size - 1 below can't wrap.
    if (*first >= size)
        return RangeAsk::unsatisfiable;
    // An end past the file is cut back: "1500-9999" of 2000 bytes gives 1500 to 1999.
    span = {*first, last ? std::min(*last, size - 1) : size - 1};
    return RangeAsk::span;
}

} // namespace

void Context::send_file(const std::string& path, const std::string& content_type) {
    struct stat info {};
    // Directories and other things that aren't regular files are answered as if absent.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw ApiError(404, "not_found", "There's nothing at that address.");
    auto size = static_cast<std::uint64_t>(info.st_size);
    response.set(http::field::accept_ranges, "bytes");
    // Starts as the whole file; parse_range() changes it only when it answers span.
    Span span{0, size == 0 ? 0 : size - 1};
    RangeAsk ask = parse_range(header("Range"), size, span);
    if (ask == RangeAsk::unsatisfiable) {
        response.result(http::status::range_not_satisfiable);
        response.set(http::field::content_range, "bytes */" + std::to_string(size));
        response.body().clear();
        return;
    }
    response.result(ask == RangeAsk::span ? http::status::partial_content : http::status::ok);
    response.set(http::field::content_type, content_type);
    if (ask == RangeAsk::span)
        response.set(http::field::content_range, "bytes " + std::to_string(span.first) + "-" +
                                                     std::to_string(span.last) + "/" +
                                                     std::to_string(size));
    response.body().clear();
    // last is inclusive, so 1500 to 1999 is 500 bytes. An empty file needs its own case, as 0 to 0
    // would count as 1.
    file = FileRange{path, span.first, size == 0 ? 0 : span.last - span.first + 1};
}

} // namespace cloud
