// What a live_write call carries: the session it is for and the bytes for its encoder, either as
// a raw body with the session in the "x-live-session" header or as JSON {session, base64}.
#pragma once

#include "fw/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::live {

// An optional "+", then decimal digits only, within the unsigned 32-bit range.
std::optional<std::uint32_t> session_number(std::string_view text);

// The standard alphabet with canonical padding; the failure says what is wrong and where.
fw::Result<fw::Bytes> decode_base64(std::string_view text);

struct WriteRequest {
    std::uint32_t session = 0;
    fw::Bytes bytes;
};
fw::Result<WriteRequest> read_write_request(const fw::Request& request);

} // namespace velmora::live
