#pragma once
// Small helpers the route groups share: field checks and the account's public shape.

#include "service.hpp"
#include "text.hpp"

#include <string>

namespace cloud {

std::string trim(const std::string& text);
// A field of the body as text ("" when absent or not text).
std::string text_field(const json& body, const char* name);
// Refuses an address that can't be one (400).
std::string checked_email(const std::string& email);
// Refuses a password shorter than 8 or longer than 256 characters (400).
void check_password(const std::string& password);
// The account as its owner sees it; never a hash, secret or token.
json user_json(const User& user);
json me_json(Service& service, const User& user, const Auth& auth);
bool is_admin(Service& service, const User& user);
// Checks a password against the account's, with the same cost whether or not it has one.
bool password_matches(const User& user, const std::string& password);
// Refuses a stale sign-in for changes to how the account signs in (403 SESSION_NOT_FRESH).
void require_fresh(Context& ctx);
// A code sent by mail: stored hashed with the service key, so the store alone can't give it away.
std::string code_hash(Service& service, const std::string& purpose, const std::string& code);

} // namespace cloud
