#pragma once
// The service's settings: command-line flags, and a JSON file for the longer ones (sign-in
// providers, sign-ups, operators, limits). `velmora-cloud --help` lists the flags.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct Provider {
    std::string name; // "google", "microsoft", "apple" or any other configured name
    std::string authorize_url;
    std::string token_url;
    std::string userinfo_url;
    std::string client_id;
    std::string client_secret;
    std::string scope = "openid email profile";
};

// An ICE server handed to the pages of a multi-device session. With a `secret` (a TURN server's
// shared secret), each answer carries a user and password that expire with the answer's ttl.
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    std::string secret;
};

struct Limits {
    // Tries at a two-step code per account within `two_factor_window` seconds before 429.
    std::int64_t two_factor_burst = 5;
    std::int64_t two_factor_window = 10;
    // Tries per two-factor token before it must be asked for again.
    std::int64_t two_factor_token_tries = 5;
    // Wrong codes per account within 15 minutes before the account is locked for 15 minutes.
    std::int64_t two_factor_lock_after = 10;
    std::int64_t lock_seconds = 900;
    // Password sign-ins per address and per client address within a minute before 429.
    std::int64_t sign_in_per_minute = 10;
    std::int64_t sign_in_per_address_minute = 120;
    // E-mail codes sent per address within an hour.
    std::int64_t email_codes_per_hour = 5;
    std::int64_t email_code_tries = 5;
    // Open connections per client address; more are refused.
    std::int64_t connections_per_address = 256;
    // Tries at a link's access codes per link within an hour, and per client address within ten
    // minutes, before 429.
    std::int64_t access_code_tries_per_link = 200;
    std::int64_t access_code_tries_per_address = 30;
    // Comments, viewing records, reports and crash report batches per client address within a
    // minute.
    std::int64_t posts_per_address_minute = 60;
    // Viewing records started per client address within a minute (a class behind one address
    // opens many at once).
    std::int64_t views_per_address_minute = 600;
    // The quiet time after an e-mail notice of new script comments; comments that arrive in it
    // wait for the next notice.
    std::int64_t comment_notice_seconds = 3600;
    // Crash reports kept; the oldest go first.
    std::int64_t crash_reports_kept = 10000;
    // The bytes each account may keep in its own storage; 0: the plan has no storage.
    std::int64_t storage_bytes = 50LL * 1024 * 1024 * 1024;
};

// Broadcasts relayed through the service.
struct BroadcastSettings {
    bool available = true;                  // streaming through the service is offered
    std::int64_t monthly_seconds = 20 * 3600; // each account's streaming time a calendar month
    std::int64_t destinations = 5;          // destinations one broadcast may have
    std::int64_t idle_seconds = 60;         // a live broadcast without a new piece this long ends
    // Relays may reach loopback, private and link-local hosts (tests on one machine only).
    bool private_relay_hosts = false;
    // The relay's ceilings: broadcasts copied at once, and those it encodes at once
    // (VELMORA_RELAY_MAX, VELMORA_RELAY_ENCODERS_MAX). The operators' report measures against them.
    std::int64_t relay_max = 40;
    std::int64_t relay_encoders_max = 4;
};

struct Config {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8787;
    std::string data_dir;      // default: $XDG_DATA_HOME/velmora-cloud
    std::string database;      // default: <data>/cloud.sqlite3; or postgresql://...
    std::string objects_dir;   // default: <data>/objects
    std::string web_dir;       // the web build to serve; default: dist beside the program
    std::string public_origin; // the origin people reach the service at; default from the request
    std::string tls_cert, tls_key;
    std::string mail_outbox; // a folder: each mail a JSON file (tests)
    // The DNS resolver that checks organizations' domain records ("IPv4[:port]"); empty: the
    // system's.
    std::string dns_resolver;
    std::string smtp_url, smtp_from, smtp_user, smtp_password;
    std::string secret_key_file; // default: <data>/service.key, made on first start
    std::string min_version;     // answers 426 to the program below this version
    std::string update_url;
    std::string updates_dir; // the program's update manifest and archives; default: <data>/updates
    std::string models_dir;  // speech models for the program to download; default: <data>/models
    std::string ffmpeg = "ffmpeg"; // makes the web copies of recordings published to a Library
    std::vector<std::string> allowed_origins = {"app://localhost"};
    std::vector<Provider> providers;
    std::vector<std::string> admins;  // operator e-mail addresses
    std::string signup_mode = "open"; // "open", "invite" or "closed"
    bool signups_accepting = true;
    std::string signup_places = "the United States and Canada";
    bool offered_here = true;
    Limits limits;
    BroadcastSettings broadcasts;
    std::vector<IceServer> ice_servers; // none by default: the pages fall back to public STUN
    std::int64_t ice_ttl = 86400;       // seconds the ICE answer (and its credentials) hold
    int threads = 0; // 0: one per processor

    bool mail_configured() const { return !mail_outbox.empty() || !smtp_url.empty(); }
    bool tls() const { return !tls_cert.empty(); }
};

// Reads the flags (and the file named by --config); throws with a sentence on a bad value.
Config parse_config(int argc, char** argv);
std::string usage();

bool is_loopback_host(const std::string& host);
// Compares dotted version numbers: negative, zero or positive.
int compare_versions(const std::string& a, const std::string& b);

} // namespace cloud
