#pragma once
// Small text helpers shared by the store and the routes.

#include <algorithm>
#include <cctype>
#include <string>

namespace cloud {

// ASCII lower case: e-mail addresses and codes compare this way.
inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace cloud
