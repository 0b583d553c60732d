/*
 * Turns an error payload into readable text: a string as it is, an object's string "message",
 * otherwise the JSON itself.
 */
#include "fw/result.hpp"

namespace fw {

std::string Error::text() const {
    if (payload.is_string())
        return payload.get<std::string>();
    if (payload.is_object() && payload.contains("message") && payload["message"].is_string())
        return payload["message"].get<std::string>();
    return payload.dump();
}

} // namespace fw
