// The app-page, IPC and asset schemes.
#include "fw/byte_range.hpp"
#include "fw/json_args.hpp"
#include "fw/json_depth.hpp"
#include "fw/no_follow.hpp"
#include "gtk_backend.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <memory>
#include <openssl/crypto.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

GInputStream* stream_of(Bytes body, gsize& length) {
    length = body.size();
    // The GBytes takes the vector over and frees it when WebKit is done with the stream.
    auto holder = std::make_unique<Bytes>(std::move(body));
    // Read before release() below, because the order in which call arguments are evaluated isn't
    // fixed and holder could be empty by then.
    const auto* data = holder->data();
    const auto size = holder->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<Bytes>(static_cast<Bytes*>(p)); },
        holder.release());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// Each answer except the streamed file in serve_asset goes out through here. An empty content
// type, as in the 204 answer to OPTIONS, leaves that header out.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            Bytes body, const Headers& headers) {
    gsize length = 0;
    auto stream = GRef<GInputStream>::adopt(stream_of(std::move(body), length));
    auto response = GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!content_type.empty())
        soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Names are lowered because HTTP header names ignore case: X-IPC-Key is stored as x-ipc-key, the
// form the callers look up. If a name occurs twice, the later value replaces the earlier one.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
    std::map<std::string, std::string> out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers)
        return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            std::string key(name);
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
        },
        &out);
    return out;
}

// Turns a%20b into "a b". Null text and malformed escapes, for which GLib returns null, both give
// an empty string.
std::string unescape(const char* text) {
    std::unique_ptr<char, GFreeDeleter> s(g_uri_unescape_string(text ? text : "", nullptr));
    return s ? std::string(s.get()) : std::string();
}

// The largest body a command takes; file content larger than this goes in slices.
constexpr std::size_t max_body = 512ull << 20;

// The whole body, or nullopt once it grows past `max_body`.
std::optional<Bytes> read_all(GInputStream* stream, std::size_t expected) {
    Bytes out;
    if (!stream)
        return out;
    // The declared length sizes the buffer once; growth is geometric when it is missing or wrong.
    out.resize(std::min(std::max<std::size_t>(expected, 64 * 1024), max_body + 1));
    std::size_t filled = 0;
    for (;;) {
        // The buffer may grow to one byte more than max_body. A body of exactly 512 MiB leaves
        // that byte free and the next read reports the end; a longer one fills it and is refused
        // here.
        if (filled > max_body)
            return std::nullopt;
        // A read into a full buffer would ask for 0 bytes, get 0 and look like the end, so room
        // comes first. From 64 KiB the size doubles to 128 and then 256 KiB.
        if (filled == out.size())
            out.resize(std::min(out.size() * 2, max_body + 1));
        gssize got =
            g_input_stream_read(stream, out.data() + filled, out.size() - filled, nullptr, nullptr);
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    return out;
}

// --- app pages -------------------------------------------------------------------------------

void serve_page(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageAnswer answer = self->options().pages ? self->options().pages(path ? path : "/")
                                              : PageAnswer{404, "text/plain", {}, {}};
    finish(request, answer.status, answer.content_type, std::move(answer.body), answer.headers);
}

// --- IPC -----------------------------------------------------------------------------------

Headers cors(const std::string& origin) {
    // The origin is echoed when the request names one, and Vary tells caches that the answer
    // depends on it. A preflight answer may be reused for 600 seconds, ten minutes.
    return {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
            {"Access-Control-Allow-Methods", "POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "*"},
            {"Access-Control-Max-Age", "600"},
            {"Vary", "Origin"}};
}

// Bytes go out raw, any other success as compact JSON, and an error as its JSON payload with
// status 400, so the page can tell the three apart by status and content type.
void answer_ipc(WebKitURISchemeRequest* request, const std::string& origin, Reply reply) {
    if (reply.ok()) {
        if (auto* bytes = std::get_if<Bytes>(&reply.value())) {
            finish(request, 200, "application/octet-stream", std::move(*bytes), cors(origin));
            return;
        }
        // The replace handler substitutes U+FFFD for invalid UTF-8, where the default one would
        // throw.
        std::string text =
            std::get<json>(reply.value()).dump(-1, ' ', false, json::error_handler_t::replace);
        finish(request, 200, "application/json", Bytes(text.begin(), text.end()), cors(origin));
        return;
    }
    std::string text = reply.error().payload.dump(-1, ' ', false, json::error_handler_t::replace);
    finish(request, 400, "application/json", Bytes(text.begin(), text.end()), cors(origin));
}

void serve_ipc(WebKitURISchemeRequest* raw, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    // The command may answer long after this handler returns, so the request needs a reference of
    // its own; the responder's copy keeps it alive until delivery.
    auto request = GRef<WebKitURISchemeRequest>::retain(raw);
    auto headers = request_headers(raw);
    std::string origin = headers.count("origin") ? headers["origin"] : "";
    const char* method = webkit_uri_scheme_request_get_http_method(raw);
    // A preflight doesn't carry the values of custom headers, so it has to be answered before the
    // key check.
    if (method && std::strcmp(method, "OPTIONS") == 0) {
        finish(raw, 204, "", {}, cors(origin));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(raw);
    std::string command = unescape(path && path[0] == '/' ? path + 1 : path);

    Request req;
    req.command = command;
    req.webview = self->label_of(webkit_uri_scheme_request_get_web_view(raw));
    req.origin = origin;
    req.headers = headers;
    // WebKit's body accessor ends the process for a body that holds a Blob (its parts live in
    // another process), and nothing in the request tells such a body apart. Only the page
    // bridge, which never sends a Blob, holds the run's key: any other request is answered
    // without its body being touched.
    const auto key = headers.find("x-ipc-key");
    // Lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time doesn't depend on where the values differ.
    if (key == headers.end() || key->second.size() != self->ipc_key().size() ||
        CRYPTO_memcmp(key->second.data(), self->ipc_key().data(), key->second.size()) != 0) {
        answer_ipc(raw, origin, fail("Commands are answered only for the app's own pages."));
        return;
    }
    // Removed from the copy that travels on, so command code doesn't receive the key.
    req.headers.erase("x-ipc-key");
    auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(raw));
    std::size_t declared = 0;
    // Only a hint for the first allocation: text that isn't a number gives 0, and a huge value is
    // cut to max_body.
    if (auto it = headers.find("content-length"); it != headers.end())
        declared = std::min<std::size_t>(std::strtoull(it->second.c_str(), nullptr, 10), max_body);
    auto read = read_all(stream.get(), declared);
    if (!read) {
        answer_ipc(
            raw, origin,
            fail("The command's body is larger than " + std::to_string(max_body >> 20) + " MiB."));
        return;
    }
    Bytes body = std::move(*read);
    std::string type = headers.count("content-type") ? headers["content-type"] : "";
    // The prefix test also accepts parameters after the type. Raw bytes skip JSON altogether, and
    // an empty body counts as {}, so a command without arguments needs no body.
    if (type.starts_with("application/octet-stream")) {
        req.body = std::move(body);
    } else if (body.empty()) {
        req.body = json::object();
    } else {
        // Depth is checked on the raw text, so deep nesting is turned away before the arguments
        // are parsed.
        if (!json_depth_within({reinterpret_cast<const char*>(body.data()), body.size()})) {
            answer_ipc(raw, origin, fail(too_deep_text("The command's arguments are")));
            return;
        }
        auto parsed =
            parse_command_args({reinterpret_cast<const char*>(body.data()), body.size()}, command);
        if (parsed.value.is_discarded()) {
            answer_ipc(raw, origin, fail("The command's arguments aren't valid JSON."));
            return;
        }
        if (parsed.error) {
            answer_ipc(raw, origin, fail(*parsed.error));
            return;
        }
        req.body = std::move(parsed.value);
    }
    // The answer may come from any thread; WebKit is only touched on the main loop.
    self->app().handle(std::move(req), Responder([self, request, origin](Reply reply) {
                           // std::function needs a callable it can copy, and deliver is copied
                           // when posted. The shared pointer lets the copies refer to one reply,
                           // which is moved out on delivery.
                           auto shared = std::make_shared<Reply>(std::move(reply));
                           auto deliver = [request, origin, shared] {
                               answer_ipc(request.get(), origin, std::move(*shared));
                           };
                           // On the main thread the answer goes out at once, possibly before
                           // handle returns; from another thread it waits for run_queue.
                           if (self->on_main_thread())
                               deliver();
                           else
                               self->post(deliver);
                       }));
}

// --- library files -------------------------------------------------------------------------

const char* media_type(const std::string& path) {
    std::unique_ptr<char, GFreeDeleter> type(
        g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    std::unique_ptr<char, GFreeDeleter> mime(type ? g_content_type_get_mime_type(type.get())
                                                  : nullptr);
    // Keeps the text alive after the return. The next call on the same thread overwrites it, so
    // use the result right away.
    static thread_local std::string last;
    last = mime ? mime.get() : "application/octet-stream";
    return last.c_str();
}

void serve_asset(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // One slash is dropped before unescaping: /%2Fmusic%2Fa.ogg becomes /music/a.ogg, the absolute
    // path required below.
    std::string path = unescape(raw_path && raw_path[0] == '/' ? raw_path + 1 : raw_path);
    std::error_code ec;
    // Resolves ".." and symlinks, so asset_allowed judges the real location. Parts that don't
    // exist are no error here; they end in the 404 below.
    auto file = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    auto headers = request_headers(request);
    std::string origin = headers.count("origin") ? headers["origin"] : "";
    Headers base{{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
                 {"Accept-Ranges", "bytes"}};
    if (ec || path.empty() || path[0] != '/' || !self->options().asset_allowed ||
        !self->options().asset_allowed(self->app().paths(), file)) {
        std::string text = "That file is outside the library.";
        finish(request, 403, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), base);
        return;
    }
    // Opened following no symlink, so a folder swapped for a link after the check can't lead out.
    UniqueFd in = open_no_follow(file, O_RDONLY);
    struct stat st {};
    // fstat asks about the open descriptor, so size and type belong to the very file that is read.
    // Folders, pipes and devices fail S_ISREG.
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string text = "That file isn't there.";
        finish(request, 404, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), base);
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const ParsedRange asked = fw::parse_range(headers.count("range") ? headers["range"] : "", size);
    const std::optional<ByteRange> range =
        asked.ask == RangeAsk::part ? std::optional<ByteRange>(asked.range) : std::nullopt;
    if (asked.ask == RangeAsk::unsatisfiable) {
        base.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        finish(request, 416, "text/plain; charset=utf-8", {}, base);
        return;
    }
    // A media element asks for open ranges; answer at most a slice so memory stays small.
    constexpr std::uint64_t slice = 8ull << 20;
    // Both ends are inclusive. In a 20 MiB file a range of 0 to 20971519 is cut to 0 to 8388607,
    // and the 206 answer states that part, so the player can ask for the rest.
    ByteRange r = range.value_or(ByteRange{0, size ? size - 1 : 0});
    if (range && r.end - r.start + 1 > slice)
        r.end = r.start + slice - 1;
    // Requests with a range don't come here, as they are capped above. release() hands the
    // descriptor to the stream, which closes it, so this branch has to return before the pread
    // loop.
    if (!range && size > slice) {
        // A whole large file streams from disk instead of memory.
        auto stream =
            GRef<GInputStream>::adopt(g_unix_input_stream_new(in.release(), /*close_fd=*/TRUE));
        auto response = GRef<WebKitURISchemeResponse>::adopt(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_content_type(response.get(), media_type(file));
        auto* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [n, v] : base)
            soup_message_headers_append(h, n.c_str(), v.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), h);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        return;
    }
    // An empty file leaves r at 0 to 0, which would count as one byte, hence the test on size.
    Bytes body(size ? r.end - r.start + 1 : 0);
    std::size_t filled = 0;
    while (filled < body.size()) {
        // Each read resumes at an explicit offset: with a range from 1000 and 4096 bytes already
        // read, the next starts at 5096.
        const ssize_t n = ::pread(in.get(), body.data() + filled, body.size() - filled,
                                  static_cast<off_t>(r.start + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    // If the file became shorter meanwhile, the loop stops early and the body is cut to what was
    // read.
    body.resize(filled);
    if (range) {
        base.emplace_back("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                               std::to_string(r.start + body.size() - 1) + "/" +
                                               std::to_string(size));
        finish(request, 206, media_type(file), std::move(body), base);
        return;
    }
    finish(request, 200, media_type(file), std::move(body), base);
}

} // namespace

// The backend's address comes back as p in the handler, with no destroy callback, so the backend
// must outlive the requests on its context. The other two registrations work the same way.
void register_page_scheme(GtkBackend& b) {
    webkit_web_context_register_uri_scheme(b.context(), page_scheme, serve_page, &b, nullptr);
}
void register_ipc_scheme(GtkBackend& b) {
    webkit_web_context_register_uri_scheme(b.context(), ipc_scheme, serve_ipc, &b, nullptr);
}
void register_asset_scheme(GtkBackend& b) {
    webkit_web_context_register_uri_scheme(b.context(), asset_scheme, serve_asset, &b, nullptr);
}

} // namespace fw::gtk
