/*
 * Turns failures of the keychain layer into the kind and sentence that are sent out as JSON, and
 * checks account ids. A LayerError goes into describe, which builds the message from description()
 * and picks the kind from the category, looking at the wording of the detail as well when the
 * failure is the platform's. The account check decodes the text one code point at a time and stops
 * at the first bad one. Nothing is remembered between calls.
 */
#include "keychain/keychain_error.hpp"

#include <array>
#include <cstdint>

namespace velmora::keychain {

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::none:
        return "none";
    case Kind::locked:
        return "locked";
    case Kind::failed:
        return "failed";
    case Kind::unsupported:
        return "unsupported";
    }
    return "failed";
}

nlohmann::ordered_json KeychainError::to_json() const {
    nlohmann::ordered_json j;
    j["kind"] = kind_name(kind);
    j["message"] = message;
    return j;
}

std::string LayerError::description() const {
    switch (category) {
    case Category::no_access:
        return "Couldn't access platform secure storage: " + detail;
    case Category::platform:
        return "Platform secure storage failure: " + detail;
    case Category::bad_encoding:
        return "Data is not UTF-8 encoded";
    case Category::too_long:
    case Category::invalid:
    case Category::ambiguous:
        return detail;
    }
    return detail;
}

// The match is a case-sensitive substring search. The first phrase is also the wording that
// connect() in secret_service.cpp puts in its session bus failure, so the two must change
// together.
bool says_nothing_answered(std::string_view text) {
    constexpr std::array<std::string_view, 5> phrases = {
        "no secret service provider", "ServiceUnknown", "org.freedesktop.secrets",
        "not provided by any .service files", "DBUS_SESSION_BUS_ADDRESS"};
    for (auto phrase : phrases)
        if (text.find(phrase) != std::string_view::npos)
            return true;
    return false;
}

KeychainError describe(const LayerError& error) {
    KeychainError e;
    e.message = "The keychain isn't available: " + error.description();
    switch (error.category) {
    case LayerError::Category::no_access:
        e.kind = Kind::locked;
        break;
    case LayerError::Category::platform:
        // The category alone can't tell an absent service from one that failed, so the text
        // decides: "no secret service provider: ..." gives none, "unknown failure" gives failed.
        e.kind = says_nothing_answered(error.detail) ? Kind::none : Kind::failed;
        break;
    default:
        e.kind = Kind::failed;
    }
    return e;
}

namespace {

// The next code point of UTF-8 text, or nothing when the bytes there are not UTF-8.
bool next_code_point(std::string_view s, std::size_t& i, std::uint32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        len = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        len = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        len = 4;
        min = 0x10000;
    } else {
        return false;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read. The
    // first byte was read unchecked, so callers must pass i below the size.
    if (i + len > s.size())
        return false;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
    // below the two-byte minimum 0x80; ED A0 80 decodes to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += len;
    return true;
}

} // namespace

bool acceptable_account(std::string_view account) {
    // The limit counts bytes, not characters: 100 two-byte letters fit, 101 don't.
    if (account.empty() || account.size() > 200)
        return false;
    for (std::size_t i = 0; i < account.size();) {
        std::uint32_t cp = 0;
        if (!next_code_point(account, i, cp))
            return false;
        // Tested on code points because 0x80 to 0x9F take two bytes in UTF-8 (C2 80 to C2 9F),
        // while the same byte values are ordinary continuation bytes in other letters.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return false;
    }
    return true;
}

KeychainError rejected_account() {
    return {Kind::failed, "Not a destination id."};
}

} // namespace velmora::keychain
