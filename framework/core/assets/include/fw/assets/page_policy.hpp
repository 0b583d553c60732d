#pragma once

#include "fw/assets/asset_table.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fw::assets {

// Directive name → its sources, separated by single spaces.
using PagePolicy = std::map<std::string, std::string>;

// The texts in a page that stand for a fresh nonce of the script or style directive. An empty
// placeholder is never replaced.
struct NoncePlaceholders {
    std::string_view script;
    std::string_view style;
};

struct HtmlAnswer {
    std::string content_security_policy; // the header value
    std::string page;                    // the page text with its placeholders replaced
};

// The Content-Security-Policy of one HTML answer: the policy, extended by the table's file script
// hashes, the page's inline hashes and one fresh nonce per placeholder occurrence. Empty only
// when the random source fails.
std::optional<HtmlAnswer> secure_html_answer(const PagePolicy& policy, const AssetTable& table,
                                             std::string_view page_path, std::string page_text,
                                             const NoncePlaceholders& placeholders);

} // namespace fw::assets
