/*
 * Checks how page requests are answered from the compiled configuration and which files the asset
 * scope admits. The page test sends paths through serve_app_page and reads the status, content
 * type, policy header and body of each answer. The scope tests call asset_scope_allows, first with
 * plain path strings and then with a real directory tree that contains a symlink.
 */
#include "config/page_server.hpp"
#include "context_fixture.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <regex>
#include <stdlib.h>

namespace {

// The first header with exactly this name wins, case included. A missing header and an empty one
// both give "", so callers cannot tell them apart.
std::string header(const fw::gtk::PageAnswer& a, const std::string& name) {
    for (const auto& [n, v] : a.headers)
        if (n == name)
            return v;
    return "";
}

std::string body(const fw::gtk::PageAnswer& a) {
    return std::string(a.body.begin(), a.body.end());
}

} // namespace

TEST(PageServer, EveryRouteGetsAPageAndOnlyHtmlCarriesThePolicy) {
    // This answer is the reference for the fallback routes below. Their bodies are compared with
    // it byte for byte, which holds only while the index page has no text that changes from one
    // answer to the next.
    const auto index = config::serve_app_page(ctx(), "/index.html");
    ASSERT_EQ(index.status, 200);
    const std::string index_text = body(index);

    struct Case {
        std::string path;
        std::string page; // "index", "splash" or "" for a non-HTML file
    };
    // Client-side routes and even a missing script path get the index page with status 200, not a
    // 404.
    std::vector<Case> cases = {{"/", "index"},
                               {"", "index"},
                               {"/library/some/route", "index"},
                               {"/assets/nope.js", "index"},
                               {"/splash", "splash"},
                               {"/splash.html", "splash"},
                               {"/favicon.svg", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto a = config::serve_app_page(ctx(), c.path);
        ASSERT_EQ(a.status, 200);
        std::string policy = header(a, "Content-Security-Policy");
        if (c.page.empty()) {
            EXPECT_EQ(policy, "");
            EXPECT_EQ(a.content_type, "image/svg+xml");
            continue;
        }
        EXPECT_TRUE(a.content_type.starts_with("text/html"));
        // The searched text ends inside an opened hash source, so at least one hash must follow
        // directly after the two keywords.
        EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos)
            << policy;
        EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
        EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
        if (c.page == "index") {
            EXPECT_EQ(body(a), index_text);
        } else {
            // There is no reference copy of the splash page, so it is recognised by an image name
            // it contains.
            EXPECT_NE(body(a).find("wordmark-white.svg"), std::string::npos);
        }
    }

    // Every script file of the build is named in the policy by its hash.
    std::string policy = header(index, "Content-Security-Policy");
    // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=".
    std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
    auto n = std::distance(std::sregex_iterator(policy.begin(), policy.end(), hash),
                           std::sregex_iterator());
    // The pattern runs over the whole header, so hashes of every directive count. A hash that is
    // left out or written twice upsets the sum.
    EXPECT_EQ(static_cast<std::size_t>(n), ctx().assets->file_script_hashes().size() +
                                               ctx().assets->page_hashes("/index.html").size());
}

TEST(PageServer, AssetScopeAdmitsLibraryFilesOnly) {
    const std::filesystem::path data = "/home/u/.local/share/com.nordquill.velmora";
    struct Case {
        std::string file;
        bool allowed;
    };
    // A leading dot is accepted on a file name (".hidden.mp4") but not on the folder ".Trash". The
    // library folder itself is refused, and so is a path that starts inside it and climbs out
    // through "..".
    for (const auto& c : std::vector<Case>{
             {"/home/u/.local/share/com.nordquill.velmora/library/a.mp4", true},
             {"/home/u/.local/share/com.nordquill.velmora/library/Takes/b c.webm", true},
             {"/home/u/.local/share/com.nordquill.velmora/library/.hidden.mp4", true},
             {"/home/u/.local/share/com.nordquill.velmora/library/Takes/.x.vtt", true},
             {"/home/u/.local/share/com.nordquill.velmora/library/.Trash/x.mp4", false},
             {"/home/u/.local/share/com.nordquill.velmora/library", false},
             {"/home/u/.local/share/com.nordquill.velmora/library/../crash-reports/1.json", false},
             {"/home/u/.local/share/com.nordquill.velmora/webview/x", false},
             {"/etc/passwd", false}})
        EXPECT_EQ(config::asset_scope_allows(data, c.file), c.allowed) << c.file;
}

// The asset servers hand the rule canonical paths; a data folder reached through a symlink must
// still admit its library.
TEST(PageServer, AssetScopeFollowsADataFolderReachedThroughASymlink) {
    namespace stdfs = std::filesystem;
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    std::string templ = (stdfs::temp_directory_path() / "asset-scope-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // The temporary directory may itself lie behind a symlink; without this step the file paths
    // below might not be canonical.
    const stdfs::path root = stdfs::canonical(templ);
    stdfs::create_directories(root / "real/library");
    stdfs::create_symlink(root / "real", root / "data");
    // The folder is given through the link and the file through its target, so comparing the two
    // paths as text would refuse a file that belongs to the library.
    EXPECT_TRUE(config::asset_scope_allows(root / "data", root / "real/library/a.mp4"));
    EXPECT_FALSE(config::asset_scope_allows(root / "data", root / "real/other.mp4"));
    // The checks above are EXPECT and not ASSERT, so a failed one still reaches this cleanup.
    // remove_all deletes the link itself and does not follow it.
    stdfs::remove_all(root);
}
