#pragma once
// Small helpers the route groups share: field checks and the account's public shape.

#include "service.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

std::string trim(const std::string& text);
// The socket address people reach this service at: its origin with the WebSocket scheme.
std::string socket_origin(const std::string& origin);
// A field of the body as text ("" when absent or not text).
std::string text_field(const json& body, const char* name);
// A field of the body as a whole number (none when absent or not one).
std::optional<std::int64_t> integer_field(const json& body, const char* name);
// Decimal digits (a leading "-" allowed) and nothing else, as a number; none otherwise.
std::optional<std::int64_t> whole_number(std::string_view text);
// An id this service made (crypto::random_id): 32 lower-case hex digits.
bool is_id(const std::string& text);
// Refuses an address that can't be one (400).
std::string checked_email(const std::string& email);
// Refuses a password shorter than 8 or longer than 256 characters (400).
void check_password(const std::string& password);
// The account as its owner sees it; never a hash, secret or token.
json user_json(const User& user);
json me_json(Service& service, const User& user, const Auth& auth);
bool is_admin(Service& service, const User& user);
// The operator making this request: refuses a view-as token and anyone else (403).
User require_operator(Context& ctx);
// Checks a password against the account's, with the same cost whether or not it has one.
bool password_matches(const User& user, const std::string& password);
// Refuses a stale sign-in for changes to how the account signs in (403 SESSION_NOT_FRESH).
void require_fresh(Context& ctx);
// A code sent by mail: stored hashed with the service key, so the store alone can't give it away.
std::string code_hash(Service& service, const std::string& purpose, const std::string& code);
// Mails a fresh 6-digit code to watch `what` (a quoted title, or words for it), good for 10
// minutes, and stores it hashed under `purpose`; refuses with a sentence when no mail can go.
// `kind` names the mail for the outbox ("link-pass", "watch-pass").
void send_watch_code(Service& service, const std::string& email, const std::string& purpose,
                     const std::string& what, const std::string& kind);
// Mails a fresh 6-digit code for `purpose` (good for 10 minutes, stored hashed), within the
// per-address hourly limit; refuses with a sentence when no mail can go.
void send_account_code(Service& service, const std::string& email, const std::string& purpose,
                       const std::string& kind, const std::string& subject,
                       const std::string& detail = "");
// Refuses (403 email_not_confirmed) an account whose address isn't confirmed, where the service
// can send the code that confirms it.
void require_confirmed(Service& service, const User& user);
// Refuses (429) a client address that sends more than `per_minute` of `what` within a minute.
void limit_from_address(Context& ctx, const std::string& what, std::int64_t per_minute);
// Checks a mailed code and uses it up; refuses with a sentence otherwise (400 OTP_EXPIRED or
// INVALID_OTP, 403 TOO_MANY_ATTEMPTS past `max_tries` tries at one code).
void take_email_code(Service& service, const std::string& email, const std::string& purpose,
                     const std::string& typed, std::int64_t max_tries);

// The signature of a storage address: the service key's HMAC of the fields that bind it (what it
// is for, the method, the thing, its number, its expiry, ...) joined by ":".
std::string storage_signature(Service& service, const std::vector<std::string>& fields);

} // namespace cloud
