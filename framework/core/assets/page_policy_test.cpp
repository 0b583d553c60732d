/*
 * Checks secure_html_answer against the fixture table and a small hand-made one. Two of the tests
 * parse the header back into a PagePolicy, so they compare directives and sources and also catch
 * repeats; the last compares the raw string. The cases cover hashes alone, a page with several
 * nonces, and policies where 'self' is missing or a directive gets nothing.
 */
#include "fixture_table.hpp"
#include "fw/assets/page_policy.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <vector>

namespace fw::assets {
namespace {

// Both script-src and style-src already hold 'self' here, so the tests on this policy expect it to
// stay single and in front.
const PagePolicy kReleasePolicy{
    {"base-uri", "'self'"},
    {"connect-src", "'self' ipc: http://ipc.localhost asset: http://asset.localhost "
                    "http://127.0.0.1:* blob: data: https: wss:"},
    {"default-src", "'self' ipc: http://ipc.localhost"},
    {"font-src", "'self' data:"},
    {"form-action", "'none'"},
    {"frame-src", "'none'"},
    {"img-src", "'self' asset: http://asset.localhost http://127.0.0.1:* data: blob: https:"},
    {"media-src",
     "'self' asset: http://asset.localhost http://127.0.0.1:* blob: mediastream: https:"},
    {"object-src", "'none'"},
    {"script-src", "'self' 'wasm-unsafe-eval'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"worker-src", "'self' blob:"},
};

// Neither token contains the other, so replacing one kind can't damage the other, and both contain
// "NONCE", which lets one search find a leftover of either.
constexpr NoncePlaceholders kPlaceholders{"__SCRIPT_NONCE__", "__STYLE_NONCE__"};

// The header value back as directive → sources, failing on a repeated directive.
PagePolicy parse_header(const std::string& header) {
    PagePolicy parsed;
    std::size_t start = 0;
    // The last directive sets `end` to the header's size, so the step of two puts `start` past it
    // and ends the loop: for a 10-character header, 12 > 10.
    while (start <= header.size()) {
        std::size_t end = header.find("; ", start);
        if (end == std::string::npos) {
            end = header.size();
        }
        const std::string directive = header.substr(start, end - start);
        const std::size_t space = directive.find(' ');
        // emplace leaves an existing entry alone and reports false, which is how a repeat shows; a
        // directive without a space is stored with empty sources.
        const bool added =
            parsed
                .emplace(directive.substr(0, space),
                         space == std::string::npos ? "" : directive.substr(space + 1))
                .second;
        EXPECT_TRUE(added) << "repeated directive in " << header;
        start = end + 2;
    }
    return parsed;
}

std::string join(const std::vector<std::string>& sources) {
    std::string out;
    for (const std::string& s : sources) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out;
}

std::string file_hashes() {
    // The braces select the vector's iterator-range constructor, which makes a string from each
    // hash.
    const auto hashes = fw_assets_fixture_table().file_script_hashes();
    return join({hashes.begin(), hashes.end()});
}

TEST(PagePolicy, HtmlPagesGetTheFileHashesAndTheirOwnInlineHashes) {
    const auto index_hashes = fw_assets_fixture_table().page_hashes("/index.html");
    // An ASSERT, since the two entries are indexed next and a shorter list would be read out of
    // bounds.
    ASSERT_EQ(index_hashes.size(), 2u);
    const std::string inline_hashes =
        std::string(index_hashes[0].value) + " " + std::string(index_hashes[1].value);

    const std::vector<std::pair<std::string_view, std::string>> cases{
        {"/index.html", "'self' 'wasm-unsafe-eval' " + file_hashes() + " " + inline_hashes},
        {"/splash.html", "'self' 'wasm-unsafe-eval' " + file_hashes()},
    };
    for (const auto& [page, script_src] : cases) {
        SCOPED_TRACE(page);
        const std::string text = testing::read_fixture(page);
        const auto answer = secure_html_answer(kReleasePolicy, fw_assets_fixture_table(), page,
                                               text, kPlaceholders);
        ASSERT_TRUE(answer.has_value());
        // The fixtures hold no placeholder, so their text must come back unchanged.
        EXPECT_EQ(answer->page, text);

        // Only script-src differs in the expectation, so an unexpected change to another directive
        // fails too.
        PagePolicy expected = kReleasePolicy;
        expected["script-src"] = script_src;
        EXPECT_EQ(parse_header(answer->content_security_policy), expected);
    }
}

TEST(PagePolicy, EveryPlaceholderGetsItsOwnNonce) {
    // The style element stands between the scripts, so in page order nonce 2 belongs to the style
    // and 0, 1 and 3 to the scripts.
    const std::string page = "<script nonce=\"__SCRIPT_NONCE__\">a()</script>"
                             "<script nonce=\"__SCRIPT_NONCE__\">b()</script>"
                             "<style nonce=\"__STYLE_NONCE__\">p{}</style>"
                             "<script nonce=\"__SCRIPT_NONCE__\">c()</script>";
    const auto answer = secure_html_answer(kReleasePolicy, fw_assets_fixture_table(),
                                           "/splash.html", page, kPlaceholders);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->page.find("NONCE"), std::string::npos) << answer->page;

    const std::regex nonce_attribute("nonce=\"([^\"]+)\"");
    std::vector<std::string> nonces;
    for (auto it = std::sregex_iterator(answer->page.begin(), answer->page.end(), nonce_attribute);
         it != std::sregex_iterator(); ++it) {
        nonces.push_back((*it)[1]);
    }
    ASSERT_EQ(nonces.size(), 4u);
    // A set drops duplicates, so four entries left means no nonce was reused.
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 4u);
    for (const std::string& nonce : nonces) {
        // random_nonce gives 32 characters, which clears this floor.
        EXPECT_GE(nonce.size(), 22u) << "too short to be unguessable: " << nonce;
    }

    const PagePolicy policy = parse_header(answer->content_security_policy);
    // Nonces in page order, then the hashes; the style nonce goes to style-src only.
    EXPECT_EQ(policy.at("script-src"), "'self' 'wasm-unsafe-eval' 'nonce-" + nonces[0] +
                                           "' 'nonce-" + nonces[1] + "' 'nonce-" + nonces[3] +
                                           "' " + file_hashes());
    EXPECT_EQ(policy.at("style-src"), "'self' 'unsafe-inline' 'nonce-" + nonces[2] + "'");
}

TEST(PagePolicy, SelfIsEnsuredOnlyWhereSourcesAreAdded) {
    // A table built by hand: one page with a style hash and a script hash, one script file.
    static constexpr std::string_view kFileHashes[] = {"'sha256-file'"};
    static constexpr ContentHash kHashes[] = {{"'sha256-style'", true}, {"'sha256-inline'", false}};
    static constexpr PageHashes kPages[] = {{"/page.html", kHashes}};
    const AssetTable hand_made(nullptr, 0, {}, {}, kFileHashes, kPages);

    // script-src is absent and must be created, while style-src exists without 'self' and must
    // gain it after its own source.
    const PagePolicy policy{{"default-src", "'none'"}, {"style-src", "'unsafe-inline'"}};
    // "/other.html" isn't in kPages, so it gets the file hash but no inline ones.
    const std::vector<std::tuple<std::string_view, std::string_view, std::string>> cases{
        {"/page.html", "",
         "default-src 'none'; script-src 'self' 'sha256-file' 'sha256-inline'; "
         "style-src 'unsafe-inline' 'self' 'sha256-style'"},
        // Without any hash or nonce for a directive, the policy keeps it as it was.
        {"/other.html", "",
         "default-src 'none'; script-src 'self' 'sha256-file'; style-src 'unsafe-inline'"},
    };
    for (const auto& [page, text, header] : cases) {
        const auto answer = secure_html_answer(policy, hand_made, page, std::string(text), {});
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->content_security_policy, header) << page;
    }

    // A table without hashes and a page without nonces leave nothing to add, so script-src must
    // not appear at all.
    const auto untouched =
        secure_html_answer(policy, AssetTable{}, "/page.html", "__SCRIPT_NONCE__", {"", ""});
    ASSERT_TRUE(untouched.has_value());
    EXPECT_EQ(untouched->content_security_policy, "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(untouched->page, "__SCRIPT_NONCE__");
}

} // namespace
} // namespace fw::assets
