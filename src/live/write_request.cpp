/*
 * Turns a live_write request into a session number and bytes, or a sentence saying why it can't. A
 * raw body goes with the number read from its header; without a raw body, the JSON arguments are
 * checked field by field and their base64 is decoded. Either way the number has to fit 32 bits.
 * Whether such a session exists isn't checked here.
 */
#include "live/write_request.hpp"

#include <limits>
#include <string>

namespace velmora::live {
namespace {

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

fw::Error symbol_error(const char* what, unsigned char c, std::size_t offset) {
    return fw::fail(std::string(what) + " " + std::to_string(c) + ", offset " +
                    std::to_string(offset) + ".");
}

} // namespace

std::optional<std::uint32_t> session_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // A lone "+" ends here too.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit total can't overflow. "4294967296" is refused at
        // its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

fw::Result<fw::Bytes> decode_base64(std::string_view text) {
    // One symbol over a multiple of four holds 6 bits, too few for a byte, so no padding could
    // complete it.
    if (text.size() % 4 == 1)
        return fw::fail("Invalid input length.");
    std::size_t padding = 0;
    // At most two "=" count as padding. In "Q===" the first of the three stays among the symbols
    // and is refused at offset 1.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::size_t symbols = text.size() - padding;
    if (text.size() % 4 != 0)
        return fw::fail("Invalid padding");
    fw::Bytes out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int v = symbol_value(c);
        if (v < 0)
            return symbol_error(c == '=' ? "Invalid padding at symbol" : "Invalid symbol", c, i);
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        // "QQ==" gives 16 and 16, the 12 bits 010000010000: the top eight become 0x41 and four
        // zero bits stay held. "QR==" would leave 0001 and fail below.
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    // The last symbol may not carry bits that no byte uses.
    if (held > 0 && bits != 0)
        return symbol_error("Invalid last symbol", static_cast<unsigned char>(text[symbols - 1]),
                            symbols - 1);
    return out;
}

fw::Result<WriteRequest> read_write_request(const fw::Request& request) {
    if (const fw::Bytes* bytes = request.bytes()) {
        auto header = request.headers.find("x-live-session");
        std::optional<std::uint32_t> session;
        if (header != request.headers.end())
            session = session_number(header->second);
        // A missing header and one that isn't a number get the same answer.
        if (!session)
            return fw::fail("Which broadcast is this for?");
        return WriteRequest{*session, *bytes};
    }
    const fw::json& body = request.args();
    if (!body.is_object())
        return fw::fail("invalid type: expected a struct Base64Chunk {session, base64}");
    // A const json must not be indexed by a missing key, so both fields are looked for before
    // body[...] is used.
    if (!body.contains("session"))
        return fw::fail("missing field `session`");
    if (!body.contains("base64"))
        return fw::fail("missing field `base64`");
    const fw::json& session = body["session"];
    // The value may be held as signed or unsigned, and each is compared in its own type. A
    // fraction form such as 1.0 isn't an integer and is refused.
    if (!session.is_number_integer() || session.get<std::int64_t>() < 0 ||
        (session.is_number_unsigned() &&
         session.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) ||
        (!session.is_number_unsigned() &&
         session.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()))
        return fw::fail("invalid value for `session`: expected an unsigned 32-bit number, got " +
                        session.dump());
    if (!body["base64"].is_string())
        return fw::fail("invalid type for `base64`: expected a string, got " +
                        body["base64"].dump());
    auto bytes = decode_base64(body["base64"].get_ref<const std::string&>());
    if (!bytes)
        return bytes.error();
    return WriteRequest{static_cast<std::uint32_t>(session.get<std::uint64_t>()),
                        std::move(*bytes)};
}

} // namespace velmora::live
