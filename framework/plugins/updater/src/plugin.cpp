/*
 * Provides the updater's commands and the download beneath them. "check" asks the endpoints for a
 * manifest, and if it names a newer version keeps an Update in the ResourceTable and gives the
 * page its rid; the later commands find the Update by that rid. A download goes through fetch,
 * which feeds each chunk to a running digest and counts it for the page's progress messages; only
 * after verify_signature has passed are the bytes kept in the Update. "install" unpacks those kept
 * bytes, while "download_and_install" does both in one call.
 */
#include "fw/app.hpp"
#include "fw/channel.hpp"
#include "fw/json_depth.hpp"
#include "fw/plugins/updater.hpp"
#include "fw/resources.hpp"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <sodium.h>

namespace fw::plugins::updater {
namespace {

using json = fw::json;

constexpr const char* platform_key = "linux-x86_64";

// One offered update, held by the page between check, download and install.
struct Update : Resource {
    std::string version, current_version, date, body, url, signature;
    // Guards bytes, which download fills and install reads on blocking threads. The strings need
    // no lock, as they're set before the Update enters the table and not changed afterwards.
    std::mutex mutex;
    Bytes bytes; // the verified archive once downloaded
};

} // namespace

// Only secure addresses, except plain HTTP to the machine itself (a local update server in
// tests). The address is parsed, not compared as text: "http://127.0.0.1:@other/" names the host
// "other" with a user name and must be refused. User information is refused outright.
bool address_allowed(const std::string& url) {
    // With flags 0 curl guesses no scheme, so an address without one, such as "example.org/x",
    // already fails here.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        // curl allocates the text, so it's copied and given back with curl_free; a part the
        // address lacks comes back as an error and becomes nullopt.
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text)
            return std::nullopt;
        std::string out = text;
        curl_free(text);
        return out;
    };
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS))
        return false;
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return false;
    if (*scheme == "https")
        return true;
    // curl keeps the brackets of an IPv6 host, hence "[::1]".
    return *scheme == "http" && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]");
}

namespace {

// What on_data needs for one request. It holds bare pointers to fetch's own variables, so it's
// valid only until fetch returns.
struct Transfer {
    Bytes* out;
    std::function<void(std::span<const std::uint8_t>)> on_chunk;
    std::function<void(std::optional<std::uint64_t>)> on_start;
    bool started = false;
    CURL* curl;
};

// curl calls this for each piece of the body. It must return size * n; a smaller number makes curl
// stop the transfer with an error.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        // Known by the first chunk, when the headers are in; -1 stays if the server gave no
        // length. A length above 1 << 32, 4 GiB, reserves nothing and the buffer just grows.
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Room for the whole archive at once, so it isn't copied over and over as it grows.
        if (length > 0 && length <= (curl_off_t(1) << 32))
            t->out->reserve(static_cast<std::size_t>(length));
        if (t->on_start)
            t->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    t->out->insert(t->out->end(), bytes, bytes + size * n);
    if (t->on_chunk)
        t->on_chunk({bytes, size * n});
    return size * n;
}

Result<Bytes> fetch(const std::string& url,
                    std::function<void(std::optional<std::uint64_t>)> on_start,
                    std::function<void(std::span<const std::uint8_t>)> on_chunk) {
    if (!address_allowed(url))
        return fail("Updates come only from secure addresses, not " + url + ".");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return fail("Couldn't start a download.");
    Bytes out;
    // Transfer lists on_chunk before on_start, the other way round from fetch's parameters; as
    // their types differ, a mix-up wouldn't compile.
    Transfer t{&out, std::move(on_chunk), std::move(on_start), false, curl.get()};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Redirects are followed, but only to https: address_allowed sees just the first address, so
    // the redirect limit is what keeps later ones off plain http, the local machine's included.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // Makes an HTTP status of 400 or more a failure; otherwise an error page would come back as
    // the body.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    // Blocks until the transfer ends, with on_data called on this same thread, so t and out need
    // no lock.
    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK)
        return fail(std::string("Couldn't reach the update server: ") + curl_easy_strerror(code));
    return out;
}

// Tries the endpoints in order. One that can't be reached gives way to the next, but the first
// that answers decides: an unreadable answer is returned as an error. With no endpoints the
// opening text is the error.
Result<json> check(const json& settings, const std::string& current) {
    std::string last_error = "No update address is set.";
    for (const auto& endpoint : settings.value("endpoints", json::array())) {
        auto body = fetch(endpoint.get<std::string>(), nullptr, nullptr);
        if (!body) {
            last_error = body.error().text();
            continue;
        }
        if (!json_depth_within({reinterpret_cast<const char*>(body->data()), body->size()}))
            return fail(too_deep_text("The update server's answer is"));
        json manifest = json::parse(body->begin(), body->end(), nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("version") ||
            !manifest["version"].is_string())
            return fail("The update server's answer isn't readable.");
        return manifest;
    }
    return fail(last_error);
}

} // namespace

Plugin plugin(nlohmann::json settings, std::filesystem::path install_dir) {
    Plugin p;
    p.name = "updater";
    p.setup = [](App& app) -> Result<void> {
        // The commands look this table up, so it has to be there before the first one runs.
        app.state().manage(std::make_shared<ResourceTable>());
        return {};
    };
    p.commands["check"] =
        Command::sync(RunOn::blocking, [settings](App& app, const Request& req) -> Reply {
            const std::string current = app.info().version;
            auto manifest = check(settings, current);
            if (!manifest)
                return manifest.error();
            const json& m = *manifest;
            const std::string version = m["version"].get<std::string>();
            // null tells the page there's nothing newer; newer also says false for a version it
            // can't read.
            if (!newer(version, current))
                return Body(json(nullptr));
            const json* platform = m.contains("platforms") && m["platforms"].contains(platform_key)
                                       ? &m["platforms"][platform_key]
                                       : nullptr;
            if (!platform || !platform->contains("url") || !platform->contains("signature"))
                return fail("The update server offers nothing for this system.");
            auto update = std::make_shared<Update>();
            update->version = version;
            update->current_version = current;
            update->date = m.value("pub_date", "");
            update->body = m.value("notes", "");
            update->url = (*platform)["url"].get<std::string>();
            update->signature = (*platform)["signature"].get<std::string>();
            // The Update is added with the asking webview, and the other commands pass theirs
            // along with the rid to find it.
            auto rid = app.state<ResourceTable>()->add(req.webview, update);
            return Body(json{{"rid", rid},
                             {"currentVersion", current},
                             {"version", version},
                             {"date", update->date},
                             {"body", update->body},
                             {"rawJson", m}});
        });
    // Serves both download commands; dir matters only when install_after is set. A failure up to
    // and including the signature check returns before bytes is touched, so what an Update holds
    // has been verified.
    auto download = [settings](App& app, const Request& req, bool install_after,
                               const std::filesystem::path& dir) -> Reply {
        auto rid = arg<ResourceTable::Rid>(req, "rid");
        if (!rid)
            return rid.error();
        auto update = app.state<ResourceTable>()->get<Update>(req.webview, *rid);
        if (!update)
            return update.error();
        auto channel = Channel::from_arg(app, req, "onEvent");
        if (!channel)
            return channel.error();
        // The archive's digest is taken as it arrives, while the server is still sending, and
        // progress goes to the page at most every 50 ms: a message per network read costs the
        // page more than the read itself.
        if (sodium_init() < 0)
            return fail("The signature checker couldn't start.");
        crypto_generichash_state hash;
        // No key and 64 bytes of output: the BLAKE2b-512 that a prehashed signature covers, and
        // the size of Digest.
        crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::size_t unsent = 0;
        auto last_sent = std::chrono::steady_clock::now();
        // Sends what has gathered since the last message. Chunks of 16,000 bytes at 10, 30 and 60
        // ms after the start go out as one message of 48,000, at 60 ms.
        auto send_progress = [&] {
            channel->send({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
            unsent = 0;
            last_sent = std::chrono::steady_clock::now();
        };
        auto bytes = fetch((*update)->url,
                           [&](std::optional<std::uint64_t> length) {
                               json data = json::object();
                               if (length)
                                   data["contentLength"] = *length;
                               channel->send({{"event", "Started"}, {"data", data}});
                           },
                           [&](std::span<const std::uint8_t> chunk) {
                               crypto_generichash_update(&hash, chunk.data(), chunk.size());
                               unsent += chunk.size();
                               if (std::chrono::steady_clock::now() - last_sent >=
                                   std::chrono::milliseconds(50))
                                   send_progress();
                           });
        if (!bytes)
            return bytes.error();
        // The last chunks may have come within the 50 ms; with this message the chunk lengths add
        // up to the archive's size.
        if (unsent > 0)
            send_progress();
        Digest digest;
        crypto_generichash_final(&hash, digest.data(), digest.size());
        if (auto ok = verify_signature(*bytes, (*update)->signature,
                                       settings.value("pubkey", std::string()), &digest);
            !ok)
            return ok.error();
        channel->send({{"event", "Finished"}});
        // Held through unpack, so an "install" of the same Update waits. If unpack fails, the
        // verified bytes stay and "install" can try again.
        std::lock_guard lock((*update)->mutex);
        (*update)->bytes = std::move(*bytes);
        if (install_after) {
            auto placed = unpack((*update)->bytes, dir);
            if (!placed)
                return placed.error();
        }
        return Body(json(nullptr));
    };
    p.commands["download"] =
        Command::sync(RunOn::blocking, [download, install_dir](App& app, const Request& req) {
            return download(app, req, false, install_dir);
        });
    p.commands["download_and_install"] =
        Command::sync(RunOn::blocking, [download, install_dir](App& app, const Request& req) {
            return download(app, req, true, install_dir);
        });
    p.commands["install"] =
        Command::sync(RunOn::blocking, [install_dir](App& app, const Request& req) -> Reply {
            auto rid = arg<ResourceTable::Rid>(req, "rid");
            if (!rid)
                return rid.error();
            auto update = app.state<ResourceTable>()->get<Update>(req.webview, *rid);
            if (!update)
                return update.error();
            std::lock_guard lock((*update)->mutex);
            // Only a verified download fills bytes, so empty stands for not downloaded.
            if ((*update)->bytes.empty())
                return fail("The update hasn't been downloaded yet.");
            auto placed = unpack((*update)->bytes, install_dir);
            if (!placed)
                return placed.error();
            return Body(json(nullptr));
        });
    return p;
}

} // namespace fw::plugins::updater
