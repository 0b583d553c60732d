#pragma once
// Outgoing HTTPS calls to configured sign-in providers (never to an address a client named).

#include <map>
#include <string>

namespace cloud {

struct ClientAnswer {
    long status = 0;
    std::string body;
};

// Throws with a sentence when no answer came.
ClientAnswer post_form(const std::string& url, const std::map<std::string, std::string>& fields);
ClientAnswer get_with_bearer(const std::string& url, const std::string& token);

} // namespace cloud
