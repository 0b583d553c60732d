/*
 * Builds one settings object from the command line, an optional JSON file, two environment
 * variables and derived defaults, in that order. The flags are walked first and the file is read
 * into the same object afterwards, so a key in the file replaces what a flag set. Paths still
 * empty are then placed under the data folder, and the checks on TLS, public origin, resolver and
 * sign-up mode come last because they judge the merged result. A refused value leaves as an
 * exception, so the caller gets a whole Config or none. The version comparison stands apart and
 * shares no state with the rest.
 */
#include "config.hpp"

#include "dns/txt_lookup.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

namespace cloud {

// The text --help throws in parse_config. It is kept in step with the chain of flags there by
// hand: a flag added in one place needs its line in the other.
std::string usage() {
    return R"(velmora-cloud: the Velmora cloud service.

  --host ADDRESS        address to listen on (default 127.0.0.1; plain HTTP only on loopback)
  --port N              port (default 8787; 0 picks a free one and prints it)
  --data DIR            data folder (default $XDG_DATA_HOME/velmora-cloud)
  --database URL        postgresql://... or an SQLite file (default DATA/cloud.sqlite3)
  --objects DIR         stored objects (default DATA/objects; share it between processes)
  --web DIR             the web build to serve (default: dist beside the program's folder)
  --public-origin URL   the origin people reach the service at (required off loopback);
                        every address the service hands out starts with it
  --tls-cert FILE --tls-key FILE   serve HTTPS
  --mail-outbox DIR     write each mail as a JSON file into DIR
  --dns-resolver A[:P]  the DNS resolver that checks organizations' domains (default: the system's)
  --smtp-url URL --smtp-from ADDRESS [--smtp-user U --smtp-password-file F]   send mail
                        (the file holds the password; --smtp-password P shows it to `ps`)
  --secret-key-file F   32-byte key sealing stored secrets (default DATA/service.key)
  --min-version V --update-url URL   answer 426 to the program below version V
  --updates DIR         the program's update manifest and archives (default DATA/updates)
  --models DIR          speech models the program downloads (default DATA/models)
  --ffmpeg PROGRAM      makes the web copies of recordings published to a Library (default: ffmpeg)
  --config FILE         JSON: providers, admins, signups, limits, allowedOrigins, relay,
                        broadcasts
  --threads N           request threads (default: one per processor)
)";
}

bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.starts_with("127.");
}

// Compares part by part as numbers, not as text: "1.10" against "1.9" ties on 1, then 10 beats 9
// and the answer is 1. A text that runs out of parts goes on as zeros, so "1.2" equals "1.2.0".
int compare_versions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = 0, y = 0;
        // A character that isn't a digit counts as the digit 0, so a malformed version still gets
        // an answer instead of an exception.
        while (i < a.size() && a[i] != '.')
            x = x * 10 + (std::isdigit(static_cast<unsigned char>(a[i])) ? a[i] - '0' : 0), ++i;
        while (j < b.size() && b[j] != '.')
            y = y * 10 + (std::isdigit(static_cast<unsigned char>(b[j])) ? b[j] - '0' : 0), ++j;
        if (x != y)
            return x < y ? -1 : 1;
        // Steps over the dot. At the end of a text this moves the index past its size, which the
        // `<` tests above allow for.
        ++i, ++j;
    }
    return 0;
}

// A secret kept in a file, without the line end an editor adds.
static std::string read_secret_file(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("Couldn't read the file " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only line ends at the very end go: "pw\r\n" becomes "pw", while spaces and earlier line ends
    // stay part of the secret.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Lays the file over `c`. Nearly every optional key is read with the present value as its default,
// so an absent key changes nothing, while a value of the wrong type throws from the JSON library.
static void read_file_config(Config& c, const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("Couldn't read the configuration file " + path);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, true, true);
    if (j.contains("providers"))
        for (auto& [name, p] : j["providers"].items()) {
            // The key in the JSON object is the provider's name. The three addresses and the
            // client id are required; a missing secret is let through as empty, and a missing
            // scope keeps the struct's default.
            Provider provider;
            provider.name = name;
            provider.authorize_url = p.value("authorizeUrl", "");
            provider.token_url = p.value("tokenUrl", "");
            provider.userinfo_url = p.value("userinfoUrl", "");
            provider.client_id = p.value("clientId", "");
            provider.client_secret = p.value("clientSecret", "");
            provider.scope = p.value("scope", provider.scope);
            if (provider.authorize_url.empty() || provider.token_url.empty() ||
                provider.userinfo_url.empty() || provider.client_id.empty())
                throw std::runtime_error("The provider " + name +
                                         " needs authorizeUrl, tokenUrl, userinfoUrl and clientId");
            c.providers.push_back(provider);
        }
    if (j.contains("admins"))
        c.admins = j["admins"].get<std::vector<std::string>>();
    if (j.contains("allowedOrigins"))
        c.allowed_origins = j["allowedOrigins"].get<std::vector<std::string>>();
    if (j.contains("signups")) {
        auto& s = j["signups"];
        c.signup_mode = s.value("mode", c.signup_mode);
        c.signups_accepting = s.value("accepting", c.signups_accepting);
        c.signup_places = s.value("places", c.signup_places);
        c.offered_here = s.value("offeredHere", c.offered_here);
    }
    if (j.contains("relay")) {
        auto& r = j["relay"];
        c.ice_ttl = r.value("iceTtl", c.ice_ttl);
        // The ttl is how long the ICE answer and its credentials hold, so zero or less is refused
        // here.
        if (c.ice_ttl <= 0)
            throw std::runtime_error("relay.iceTtl must be a positive number of seconds");
        for (auto& entry : r.value("iceServers", nlohmann::json::array())) {
            IceServer server;
            // `urls` may be one string or an array of them; both end up as a list. at() throws
            // when the key is missing, and the test below catches an empty array.
            auto urls = entry.at("urls");
            if (urls.is_string())
                server.urls.push_back(urls.get<std::string>());
            else
                server.urls = urls.get<std::vector<std::string>>();
            server.username = entry.value("username", "");
            server.credential = entry.value("credential", "");
            server.secret = entry.value("secret", "");
            if (server.urls.empty())
                throw std::runtime_error("Every entry of relay.iceServers needs urls");
            c.ice_servers.push_back(std::move(server));
        }
    }
    if (j.contains("broadcasts")) {
        auto& b = j["broadcasts"];
        // The two relay ceilings in this struct are not read from the file; parse_config takes
        // them from the environment.
        auto& d = c.broadcasts;
        d.available = b.value("available", d.available);
        d.monthly_seconds = b.value("monthlySeconds", d.monthly_seconds);
        d.destinations = b.value("destinations", d.destinations);
        d.idle_seconds = b.value("idleSeconds", d.idle_seconds);
        d.private_relay_hosts = b.value("privateRelayHosts", d.private_relay_hosts);
        // Zero is allowed for the monthly seconds and the destinations, but not for the idle time,
        // which would end a live broadcast at once.
        if (d.monthly_seconds < 0 || d.destinations < 0 || d.idle_seconds <= 0)
            throw std::runtime_error(
                "broadcasts.monthlySeconds and destinations can't be negative, idleSeconds "
                "must be positive");
    }
    if (j.contains("limits")) {
        auto& l = j["limits"];
        // Each limit falls back to the default in the Limits struct, so a file may name just the
        // ones it changes.
        auto& d = c.limits;
        d.two_factor_burst = l.value("twoFactorBurst", d.two_factor_burst);
        d.two_factor_window = l.value("twoFactorWindow", d.two_factor_window);
        d.two_factor_token_tries = l.value("twoFactorTokenTries", d.two_factor_token_tries);
        d.two_factor_lock_after = l.value("twoFactorLockAfter", d.two_factor_lock_after);
        d.lock_seconds = l.value("lockSeconds", d.lock_seconds);
        d.sign_in_per_minute = l.value("signInPerMinute", d.sign_in_per_minute);
        d.sign_in_per_address_minute =
            l.value("signInPerAddressMinute", d.sign_in_per_address_minute);
        d.email_codes_per_hour = l.value("emailCodesPerHour", d.email_codes_per_hour);
        d.email_code_tries = l.value("emailCodeTries", d.email_code_tries);
        d.storage_bytes = l.value("storageBytes", d.storage_bytes);
        d.connections_per_address = l.value("connectionsPerAddress", d.connections_per_address);
        d.access_code_tries_per_link =
            l.value("accessCodeTriesPerLink", d.access_code_tries_per_link);
        d.access_code_tries_per_address =
            l.value("accessCodeTriesPerAddress", d.access_code_tries_per_address);
        d.posts_per_address_minute = l.value("postsPerAddressMinute", d.posts_per_address_minute);
        d.comment_notice_seconds = l.value("commentNoticeSeconds", d.comment_notice_seconds);
        d.views_per_address_minute = l.value("viewsPerAddressMinute", d.views_per_address_minute);
        d.crash_reports_kept = l.value("crashReportsKept", d.crash_reports_kept);
    }
    // Plain text settings that also have a flag. Since the file is read after the flags, a value
    // here wins over the one on the command line.
    for (const char* key :
         {"minVersion", "updateUrl", "mailOutbox", "smtpUrl", "smtpFrom", "publicOrigin", "dnsResolver"}) {
        if (!j.contains(key))
            continue;
        std::string v = j[key].get<std::string>();
        // The comparisons below need a std::string; with `key` itself, == would compare pointers.
        // The last branch takes whatever is left, now only publicOrigin, so a key added to the
        // list needs a branch of its own above it.
        std::string k = key;
        if (k == "minVersion")
            c.min_version = v;
        else if (k == "updateUrl")
            c.update_url = v;
        else if (k == "mailOutbox")
            c.mail_outbox = v;
        else if (k == "smtpUrl")
            c.smtp_url = v;
        else if (k == "smtpFrom")
            c.smtp_from = v;
        else if (k == "dnsResolver")
            c.dns_resolver = v;
        else
            c.public_origin = v;
    }
}

// The order of the steps matters: flags, file, environment, derived paths, then checks. A new
// default that depends on another setting belongs after the file is read, and a new check after
// the defaults.
Config parse_config(int argc, char** argv) {
    Config c;
    std::string config_file;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        // Help is tested before the value check, so it works as the last argument. The usage text
        // travels as the message of the exception.
        if (flag == "--help" || flag == "-h")
            throw std::invalid_argument(usage());
        if (i + 1 >= argc)
            throw std::runtime_error("The flag " + flag + " needs a value.");
        // Every flag but help takes exactly one value, and the extra step of `i` passes over it. A
        // flag given twice keeps its last value.
        std::string v = argv[++i];
        if (flag == "--host")
            c.host = v;
        else if (flag == "--port") {
            // The range is checked while the number is still an int: cast first, 65536 would wrap
            // to 0, which means "pick a free port".
            int port = std::stoi(v);
            if (port < 0 || port > 65535)
                throw std::runtime_error("The port must lie between 0 and 65535.");
            c.port = static_cast<std::uint16_t>(port);
        } else if (flag == "--data")
            c.data_dir = v;
        else if (flag == "--database")
            c.database = v;
        else if (flag == "--objects")
            c.objects_dir = v;
        else if (flag == "--web")
            c.web_dir = v;
        else if (flag == "--public-origin")
            c.public_origin = v;
        else if (flag == "--tls-cert")
            c.tls_cert = v;
        else if (flag == "--tls-key")
            c.tls_key = v;
        else if (flag == "--mail-outbox")
            c.mail_outbox = v;
        else if (flag == "--dns-resolver")
            c.dns_resolver = v;
        else if (flag == "--ffmpeg")
            c.ffmpeg = v;
        else if (flag == "--smtp-url")
            c.smtp_url = v;
        else if (flag == "--smtp-from")
            c.smtp_from = v;
        else if (flag == "--smtp-user")
            c.smtp_user = v;
        else if (flag == "--smtp-password")
            c.smtp_password = v;
        else if (flag == "--smtp-password-file")
            c.smtp_password = read_secret_file(v);
        else if (flag == "--secret-key-file")
            c.secret_key_file = v;
        else if (flag == "--min-version")
            c.min_version = v;
        else if (flag == "--update-url")
            c.update_url = v;
        else if (flag == "--updates")
            c.updates_dir = v;
        else if (flag == "--models")
            c.models_dir = v;
        else if (flag == "--config")
            config_file = v;
        else if (flag == "--threads")
            c.threads = std::stoi(v);
        else
            throw std::runtime_error("Unknown flag " + flag + ". See --help.");
    }
    // Read only after the loop, so the place of --config among the flags makes no difference.
    if (!config_file.empty())
        read_file_config(c, config_file);
    // Each name is paired with a pointer into `c`, so the loop writes straight to the setting. A
    // variable that is unset or empty leaves the default, 40 or 4.
    for (auto [name, value] : {std::pair{"VELMORA_RELAY_MAX", &c.broadcasts.relay_max},
                               std::pair{"VELMORA_RELAY_ENCODERS_MAX",
                                         &c.broadcasts.relay_encoders_max}}) {
        const char* set = std::getenv(name);
        if (!set || !*set)
            continue;
        char* end = nullptr;
        long long n = std::strtoll(set, &end, 10);
        // strtoll stops at the first character it can't use, so "40x" leaves `end` on the x and is
        // refused, as are 0 and negative numbers.
        if (*end != '\0' || n <= 0)
            throw std::runtime_error(std::string(name) + " must be a positive whole number.");
        *value = n;
    }
    // Must come before the paths below, which are built from it. An empty XDG_DATA_HOME counts as
    // unset, and without HOME the folder lies under the current directory.
    if (c.data_dir.empty()) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        c.data_dir = xdg && *xdg ? std::string(xdg) + "/velmora-cloud"
                                 : std::string(home ? home : ".") + "/.local/share/velmora-cloud";
    }
    // From here on only settings still empty are filled in, so a path given by flag is kept even
    // when it lies outside the data folder.
    if (c.database.empty())
        c.database = c.data_dir + "/cloud.sqlite3";
    if (c.objects_dir.empty())
        c.objects_dir = c.data_dir + "/objects";
    if (c.updates_dir.empty())
        c.updates_dir = c.data_dir + "/updates";
    if (c.models_dir.empty())
        c.models_dir = c.data_dir + "/models";
    if (c.secret_key_file.empty())
        c.secret_key_file = c.data_dir + "/service.key";
    // True when exactly one of the two is given. Once this has passed, tls(), which looks at the
    // certificate alone, also vouches for the key being named.
    if (c.tls_cert.empty() != c.tls_key.empty())
        throw std::runtime_error("HTTPS needs both --tls-cert and --tls-key.");
    if (!c.tls() && !is_loopback_host(c.host))
        throw std::runtime_error("Plain HTTP is served on loopback only; give --tls-cert and "
                                 "--tls-key to listen on " +
                                 c.host + ".");
    // Off loopback the Host header is whatever a client says; the addresses the service hands
    // out (sign-in returns, mail links, upload addresses) must not be.
    if (!is_loopback_host(c.host) && c.public_origin.empty())
        throw std::runtime_error("Give --public-origin (the https:// origin people reach the "
                                 "service at) to listen on " +
                                 c.host + ".");
    // Removes every slash at the end, so the stored origin has one form however it was typed.
    while (c.public_origin.ends_with("/"))
        c.public_origin.pop_back();
    // Placed after the merge, so it sees the resolver whether a flag or the file named it.
    dns::check_resolver(c.dns_resolver);
    // The mode is free text in the file; refusing other words here means later code meets only
    // these three.
    if (c.signup_mode != "open" && c.signup_mode != "invite" && c.signup_mode != "closed")
        throw std::runtime_error("signups.mode must be open, invite or closed.");
    return c;
}

} // namespace cloud
