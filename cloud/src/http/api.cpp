/*
 * Turns raw request text into values a route handler can use, and a handler's results into an
 * answer. The encoding, query and JSON helpers come first, and the Context methods build on them.
 * auth() and user() both rest on maybe_auth(), which keeps the service's finding about the caller
 * for the life of the Context. The answer methods only fill in the response; nothing is sent here.
 * A bad body or a missing sign-in is thrown as ApiError rather than returned.
 */
#include "http/api.hpp"

#include "service.hpp"

namespace cloud {

std::string url_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 between 0 and 15 for bytes above 0x7F, so UTF-8 is encoded
    // byte by byte: "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands: "100%" decodes to itself,
        // while "a%20b+c" becomes "a b c".
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
                 std::isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view pair = query.substr(start, end - start);
        std::size_t eq = pair.find('=');
        // Without a "=", eq is npos, so the whole pair becomes the key and its value is empty.
        std::string key = url_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1));
        // The first of several equal keys wins: "a=1&a=2" gives 1. Pairs without a key, as in "&&"
        // or "=x", are dropped.
        if (!key.empty() && !out.contains(key))
            out[key] = value;
        start = end + 1;
    }
    return out;
}

namespace {

// Counts nesting outside strings without parsing, so a too-deep text is refused before any
// value of it is built.
bool within_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so an escaped quote doesn't end the string and
            // expose its brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets are left to the parser; counting them would wrap the unsigned
            // depth below 0.
            --depth;
        }
    }
    return true;
}

} // namespace

json parse_json(std::string_view text) {
    if (!within_depth(text, json_depth_limit))
        return json(json::value_t::discarded);
    // With exceptions off, malformed JSON also comes back discarded, so callers need one check for
    // both refusals.
    return json::parse(text, nullptr, false);
}

std::string Context::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

std::optional<std::string> Context::query_value(const std::string& name) const {
    auto values = parse_query(query);
    auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

std::string Context::header(std::string_view name) const {
    auto it = request.find(boost::beast::string_view(name.data(), name.size()));
    return it == request.end() ? "" : std::string(it->value());
}

json Context::body() const {
    if (request.body().empty())
        return json::object();
    json value = parse_json(request.body());
    if (value.is_discarded() || !value.is_object())
        throw ApiError(400, "bad_request", "The request's body isn't a JSON object.");
    return value;
}

std::optional<Auth> Context::maybe_auth() {
    // A flag apart from auth_ lets "not signed in" be remembered too. It is set after the call, so
    // a lookup that throws is tried again.
    if (!looked_up_) {
        auth_ = service.authenticate(*this);
        looked_up_ = true;
    }
    return auth_;
}

const Auth& Context::auth() {
    if (!maybe_auth())
        throw ApiError(401, "unauthorized", "Sign in to do that.");
    return *auth_;
}

User Context::user() {
    // auth() has already thrown when nobody is signed in; the check below covers a session whose
    // account is gone.
    auto found = service.store().user_by_id(auth().user_id);
    if (!found)
        throw ApiError(401, "unauthorized", "Sign in to do that.");
    return *found;
}

void Context::owner_only() {
    if (auth().kind == "impersonation")
        throw ApiError(403, "impersonation_forbidden",
                       "Viewing as this user doesn't allow that. Stop viewing as them first.");
}

void Context::json_answer(unsigned status, const json& value) {
    response.result(status);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = value.dump();
}

void Context::no_content() {
    response.result(http::status::no_content);
    response.body().clear();
}

void Context::redirect(const std::string& location) {
    response.result(http::status::found);
    response.set(http::field::location, location);
    response.set(http::field::cache_control, "no-store");
    response.body().clear();
}

} // namespace cloud
