/*
 * Answers page requests from the embedded assets and decides which library files may be served. A
 * request is resolved to an asset, decompressed and given a content type; HTML also goes through
 * the policy step, which supplies both the final page and its header. The file rule is independent
 * of this and judges a path by its components, without reading the file.
 */
#include "config/page_server.hpp"

#include "fw/assets/decompress.hpp"
#include "fw/assets/mime.hpp"
#include "fw/assets/page_policy.hpp"
#include "fw/assets/resolve.hpp"

namespace config {

fw::gtk::PageAnswer serve_app_page(const AppContext& ctx, const std::string& request_path) {
    fw::gtk::PageAnswer answer;
    auto asset = ctx.assets ? fw::assets::resolve(*ctx.assets, request_path) : std::nullopt;
    std::optional<std::string> bytes = asset ? fw::assets::decompress(*asset) : std::nullopt;
    // One test covers a missing table, an unresolved path and a failed decompression, all answered
    // with status 500.
    if (!bytes) {
        answer.status = 500;
        answer.content_type = "text/plain; charset=utf-8";
        std::string text = "This page of the app is damaged.";
        answer.body.assign(text.begin(), text.end());
        return answer;
    }
    answer.content_type = std::string(fw::assets::mime_type(asset->path));
    if (asset->path.ends_with(".html")) {
        auto html = fw::assets::secure_html_answer(ctx.security.csp, *ctx.assets, asset->path,
                                                   std::move(*bytes), {});
        if (!html) {
            answer.status = 500;
            answer.content_type = "text/plain; charset=utf-8";
            return answer;
        }
        answer.headers.emplace_back("Content-Security-Policy", html->content_security_policy);
        answer.body.assign(html->page.begin(), html->page.end());
        return answer;
    }
    answer.body.assign(bytes->begin(), bytes->end());
    return answer;
}

bool asset_scope_allows(const std::filesystem::path& app_data, const std::filesystem::path& file) {
    // `file` is canonical, so the library must be too: a data folder reached through a symlink
    // would otherwise refuse every file in it.
    std::error_code ec;
    auto library = std::filesystem::weakly_canonical(app_data / "library", ec);
    if (ec)
        library = (app_data / "library").lexically_normal();
    const auto f = file.lexically_normal();
    auto rel = f.lexically_relative(library);
    // Empty means no relative path exists, and a leading ".." means outside. Whole components are
    // compared, so a sibling "library2/x" becomes "../library2/x" and is refused.
    if (rel.empty() || rel.begin()->string() == "..")
        return false;
    std::size_t count = std::distance(rel.begin(), rel.end());
    std::size_t i = 0;
    for (const auto& part : rel) {
        const std::string name = part.string();
        // The library folder itself comes out as "." and is refused here.
        if (name.empty() || name == "." || name == "..")
            return false;
        // i equals count on the last part, so "a/.b" passes, its dot being on part 2 of 2, while
        // ".a/b" fails on part 1.
        if (++i < count && name[0] == '.')
            return false;
    }
    return true;
}

} // namespace config
