/*
 * Turns a request path into a file of the web folder, read whole into memory with its content
 * type, and for HTML with a page policy worked out from that very text. find cleans the path and
 * decides between the named file, the entry page and nothing; load does the reading and calls
 * page_policy. Nothing is cached here, so each request reads the disk again.
 */
#include "web_files.hpp"

#include "crypto.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace cloud {
namespace fs = std::filesystem;

namespace {

// The extension comes with its dot and is matched exactly, so ".PNG" or an unknown one is sent as
// plain bytes.
std::string type_of(const std::string& extension) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
        {".onnx", "application/octet-stream"},
        {".traineddata", "application/octet-stream"},
    };
    auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace

// Walks the script tags in order and adds a hash source for each inline one. A browser hashes the
// exact text between the tags, so the body is taken byte for byte, with no trimming; changing the
// HTML after this call would stop its inline scripts from running. A tag with no end stops the
// walk, and the hashes found so far are kept.
std::string page_policy(const std::string& html) {
    std::string hashes;
    std::size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        std::size_t open_end = html.find('>', at);
        if (open_end == std::string::npos)
            break;
        std::string tag = html.substr(at, open_end - at);
        std::size_t close = html.find("</script>", open_end);
        if (close == std::string::npos)
            break;
        // Scripts with a src are left out: 'self' already admits those from this origin.
        if (tag.find(" src=") == std::string::npos) {
            std::string body = html.substr(open_end + 1, close - open_end - 1);
            std::string digest = crypto::sha256(body);
            // Standard base64 of the digest, as the policy's hash sources want it.
            std::string b64 = crypto::base64url(digest);
            // The URL alphabet differs from the standard one in two characters, so they are
            // swapped back.
            for (char& c : b64)
                c = c == '-' ? '+' : c == '_' ? '/' : c;
            // A digest of 32 bytes makes 43 characters, so one '=' brings it to 44.
            while (b64.size() % 4)
                b64 += '=';
            hashes += " 'sha256-" + b64 + "'";
        }
        // Goes on from the closing tag, so "<script" inside a script's own text isn't taken for
        // another tag.
        at = close;
    }
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" + hashes +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
           "media-src 'self' blob: https:; connect-src 'self' https: wss: blob: data:; "
           "font-src 'self' data:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
           "form-action 'self'; frame-ancestors 'none'";
}

std::optional<WebFile> WebFiles::load(const std::string& relative) const {
    fs::path path = fs::path(folder_) / relative;
    std::error_code error;
    // With an error code given, a missing path or a folder answers false and doesn't throw.
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    WebFile file;
    file.body = text.str();
    file.content_type = type_of(path.extension().string());
    if (path.extension() == ".html")
        file.policy = page_policy(file.body);
    file.immutable = relative.starts_with("assets/");
    return file;
}

std::optional<WebFile> WebFiles::find(const std::string& path) const {
    if (folder_.empty())
        return std::nullopt;
    // Only plain segments: no "..", no hidden files, no backslashes.
    std::string relative;
    // Skips the leading slash. Empty segments are dropped, so "/a//b/" becomes "a/b", and "/"
    // leaves nothing and gets the entry page.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        if (!segment.empty()) {
            if (segment.front() == '.' || segment.find('\\') != std::string::npos ||
                segment.find('\0') != std::string::npos)
                return std::nullopt;
            relative += (relative.empty() ? "" : "/") + segment;
        }
        start = end + 1;
    }
    if (relative.empty())
        return load("index.html");
    if (auto file = load(relative))
        return file;
    // A page route (no file type in its last segment) falls back to the entry page.
    std::string last =
        relative.substr(relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/') + 1);
    // "/settings/profile" gets the entry page, while a missing "/assets/app.js" answers nothing,
    // so a script request is never given HTML.
    if (last.find('.') == std::string::npos)
        return load("index.html");
    return std::nullopt;
}

} // namespace cloud
