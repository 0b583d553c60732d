/*
 * Turns an HTML page and a base policy into the page text and the Content-Security-Policy header
 * to send with it. The page's placeholders are swapped for nonces first, because those same nonces
 * must then appear in the header. Nonces and the table's hashes extend script-src and style-src in
 * a copy of the policy, which is finally joined into one string. If the random source fails at
 * either kind of placeholder, no answer is given.
 */
#include "fw/assets/page_policy.hpp"

#include "nonce.hpp"

#include <vector>

namespace fw::assets {

namespace {

// Replaces every occurrence of `placeholder` by its own fresh nonce and returns the nonces in
// page order; empty optional when the random source fails.
std::optional<std::vector<std::string>> replace_placeholders(std::string& page,
                                                             std::string_view placeholder) {
    std::vector<std::string> nonces;
    // An empty placeholder would match at every position, and the loop below would insert nonces
    // without end.
    if (placeholder.empty()) {
        return nonces;
    }
    std::size_t at = page.find(placeholder);
    while (at != std::string::npos) {
        auto nonce = random_nonce();
        if (!nonce) {
            return std::nullopt;
        }
        page.replace(at, placeholder.size(), *nonce);
        // The search resumes behind the inserted nonce, so its text is never scanned. This must
        // come before the move below, which may leave the nonce empty.
        at = page.find(placeholder, at + nonce->size());
        nonces.push_back(std::move(*nonce));
    }
    return nonces;
}

bool has_source(std::string_view sources, std::string_view wanted) {
    while (!sources.empty()) {
        const std::size_t space = sources.find(' ');
        // Whole entries are compared, so a longer entry that merely contains the wanted text
        // doesn't count; for the last entry `space` is npos and substr takes the rest.
        if (sources.substr(0, space) == wanted) {
            return true;
        }
        if (space == std::string_view::npos) {
            break;
        }
        sources.remove_prefix(space + 1);
    }
    return false;
}

void append_source(std::string& sources, std::string_view source) {
    if (!sources.empty()) {
        sources += ' ';
    }
    sources += source;
}

// A hash or nonce in a directive only works beside 'self', which keeps the page's own files
// loading; so 'self' is ensured before they are appended.
void extend_directive(PagePolicy& policy, const std::string& directive,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
    // Returning before operator[] matters: it would add a missing directive with no sources, which
    // blocks everything instead of falling back to default-src.
    if (nonces.empty() && hashes.empty()) {
        return;
    }
    std::string& sources = policy[directive];
    if (!has_source(sources, "'self'")) {
        append_source(sources, "'self'");
    }
    for (const std::string& nonce : nonces) {
        append_source(sources, "'nonce-" + nonce + "'");
    }
    for (std::string_view hash : hashes) {
        append_source(sources, hash);
    }
}

std::string header_value(const PagePolicy& policy) {
    std::string out;
    for (const auto& [directive, sources] : policy) {
        if (!out.empty()) {
            out += "; ";
        }
        out += directive;
        if (!sources.empty()) {
            out += ' ';
            out += sources;
        }
    }
    return out;
}

} // namespace

std::optional<HtmlAnswer> secure_html_answer(const PagePolicy& policy, const AssetTable& table,
                                             std::string_view page_path, std::string page_text,
                                             const NoncePlaceholders& placeholders) {
    // The hashes of script files go to every page, the inline ones only to the page they are
    // listed for.
    std::vector<std::string_view> script_hashes(table.file_script_hashes().begin(),
                                                table.file_script_hashes().end());
    std::vector<std::string_view> style_hashes;
    for (const ContentHash& hash : table.page_hashes(page_path)) {
        (hash.is_style ? style_hashes : script_hashes).push_back(hash.value);
    }

    auto script_nonces = replace_placeholders(page_text, placeholders.script);
    if (!script_nonces) {
        return std::nullopt;
    }
    auto style_nonces = replace_placeholders(page_text, placeholders.style);
    if (!style_nonces) {
        return std::nullopt;
    }

    PagePolicy extended = policy;
    extend_directive(extended, "script-src", *script_nonces, script_hashes);
    extend_directive(extended, "style-src", *style_nonces, style_hashes);
    return HtmlAnswer{header_value(extended), std::move(page_text)};
}

} // namespace fw::assets
