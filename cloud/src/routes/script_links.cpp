// Script review links for their owner: finding the link of a script, sharing a script, updating
// the shared copy and its settings, and stopping sharing.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"
#include "routes/script_links_common.hpp"

#include <algorithm>
#include <iostream>

namespace cloud {

namespace {

constexpr std::size_t max_path = 1024;
// Counted in UTF-8 bytes, not characters, so a script in a non-Latin alphabet reaches the limit
// with fewer letters.
constexpr std::size_t max_script_bytes = 1024 * 1024;
// A share or update carries the script twice (Markdown and plain text).
constexpr std::size_t script_body_limit = 3 * max_script_bytes;

bool plausible_script_token(const std::string& token) {
    // The 32-character tokens that share makes fit in this range. The lambda takes unsigned char
    // because std::isalnum is undefined for negative values, which a plain char can hold for bytes
    // above 0x7F.
    return token.size() >= 16 && token.size() <= 64 &&
           std::all_of(token.begin(), token.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// Finds the link whether or not it was removed and whoever owns it. Callers must apply their own
// rule: owned_script_link compares the owner, readable_script_link refuses removed links.
ScriptLink path_link(Context& ctx) {
    auto link = script_links(ctx.service).find(script_token(ctx));
    if (!link)
        no_script_link();
    return *link;
}

json optional_number(const std::optional<std::int64_t>& value) {
    return value ? json(value.value()) : json(nullptr);
}

std::string checked_path(const json& body) {
    std::string path = text_field(body, "scriptPath");
    // The limit counts bytes. Control characters, line breaks among them, are refused; reading the
    // bytes as unsigned keeps UTF-8 letters from looking like values below 0x20.
    if (path.empty() || path.size() > max_path ||
        std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20; }))
        throw ApiError(400, "bad_path", "Say which script of your library the link is for.");
    return path;
}

std::string checked_script(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw ApiError(400, "bad_request", "Send the script's text.");
    std::string text = it->get<std::string>();
    if (text.size() > max_script_bytes)
        throw ApiError(413, "script_too_long", "That script is too long to share (1 MB at most).");
    return text;
}

[[noreturn]] void link_exists(const ScriptLink& other) {
    // The existing link's token goes along in the error, so the client can turn to that link.
    throw ApiError(409, "link_exists", "This script is shared already.", {{"token", other.token}});
}

void find_links(Context& ctx) {
    const Auth& auth = ctx.auth();
    auto path = ctx.query_value("scriptPath");
    if (!path || path->empty())
        throw ApiError(400, "bad_path", "Say which script of your library the link is for.");
    json all = json::array();
    // of_path gives one link at most, so the list has one entry or none. A script that isn't
    // shared answers 200 with an empty list, not 404.
    if (auto link = script_links(ctx.service).of_path(auth.user_id, *path))
        all.push_back(script_link_json(ctx, *link));
    ctx.json_answer(200, {{"links", all}});
}

void share(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    require_confirmed(ctx.service, user);
    if (!user.policy_agreed_at)
        throw ApiError(403, "agree_first", "Agree to the acceptable use policy first.");
    json body = ctx.body();
    ScriptLink link;
    link.user_id = user.id;
    link.script_path = checked_path(body);
    link.title = checked_title(body);
    link.text = checked_script(body, "text");
    // The plain text may be left out when sharing. read_quote can check a quote's position only
    // when there is one.
    if (body.contains("plainText"))
        link.plain_text = checked_script(body, "plainText");
    if (auto mail = body.find("emailComments"); mail != body.end() && mail->is_boolean())
        link.email_comments = mail->get<bool>();
    link.token = crypto::random_token(24); // 192 random bits, 32 URL-safe characters
    link.created_at = now_ms(ctx.service);
    auto store = script_links(ctx.service);
    // Creation is tried first and the cause of a failure looked up afterwards: a path that has a
    // link already answers with that link's token, anything else asks for another try.
    if (!store.create(link)) {
        if (auto other = store.of_path(user.id, link.script_path))
            link_exists(*other);
        throw ApiError(409, "conflict", "Try again in a moment.");
    }
    ctx.json_answer(200, script_link_json(ctx, link));
}

void update(Context& ctx) {
    // All changes go into this local copy and reach the database in the one store.update below, so
    // a bad field anywhere in the body leaves the stored link as it was. Fields that aren't sent
    // keep their values.
    ScriptLink link = owned_script_link(ctx, true);
    json body = ctx.body();
    if (body.contains("text")) {
        std::string text = checked_script(body, "text");
        // The revision tells which copy a comment's anchor belongs to, so it moves only when the
        // text does: at revision 3, sending the same text again stays at 3 and a different text
        // makes it 4.
        if (text != link.text) {
            link.text = text;
            link.revision += 1;
        }
        // The plain text belongs to the text sent with it. Text alone clears the old plain copy,
        // which would otherwise be checked against quotes from a newer script; plainText without
        // text is ignored.
        link.plain_text = body.contains("plainText") ? checked_script(body, "plainText") : "";
    }
    if (body.contains("title"))
        link.title = checked_title(body);
    if (body.contains("scriptPath"))
        link.script_path = checked_path(body);
    // A value that isn't a boolean is passed over without an error, here and for emailComments.
    if (auto on = body.find("commentsOn"); on != body.end() && on->is_boolean())
        link.comments_on = on->get<bool>();
    if (auto mail = body.find("emailComments"); mail != body.end() && mail->is_boolean())
        link.email_comments = mail->get<bool>();
    auto store = script_links(ctx.service);
    if (!store.update(link)) {
        // Changing scriptPath to one that another link holds ends up here.
        if (auto other = store.of_path(link.user_id, link.script_path))
            link_exists(*other);
        throw ApiError(409, "conflict", "Try again in a moment.");
    }
    ctx.json_answer(200, script_link_json(ctx, link));
}

void stop_sharing(Context& ctx) {
    ScriptLink link = owned_script_link(ctx, true);
    script_links(ctx.service).remove(link.token);
    ctx.no_content();
}

} // namespace

ScriptLinksStore script_links(Service& service) {
    return ScriptLinksStore(service.database());
}

std::string script_token(Context& ctx) {
    std::string token = ctx.param("token");
    if (!plausible_script_token(token))
        throw ApiError(400, "bad_token", "That isn't the address of a script's review link.");
    return token;
}

// Must keep throwing: path_link dereferences its optional right after calling this, and would read
// an empty one if it returned.
void no_script_link() {
    throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
}

ScriptLink owned_script_link(Context& ctx, bool change) {
    const Auth& auth = ctx.auth();
    // Callers that only read, such as list_comments, pass false and skip this stricter check.
    if (change)
        ctx.owner_only();
    ScriptLink link = path_link(ctx);
    // Someone else's link gets the same 404 as a missing one, so the answer doesn't reveal that
    // the token exists.
    if (link.user_id != auth.user_id)
        no_script_link();
    return link;
}

ScriptLink readable_script_link(Context& ctx) {
    ScriptLink link = path_link(ctx);
    // Readers lose a removed link at once, while owned_script_link doesn't look at removed_at.
    if (link.removed_at)
        no_script_link();
    return link;
}

// For the owner's answers: it holds the script's path and the e-mail setting, which public_page
// leaves out of the object it builds itself.
json script_link_json(Context& ctx, const ScriptLink& link) {
    return {{"token", link.token},
            {"url", ctx.service.origin(ctx) + "/r/" + link.token},
            {"title", link.title},
            {"text", link.text},
            {"revision", link.revision},
            {"scriptPath", link.script_path},
            {"commentsOn", link.comments_on},
            {"emailComments", link.email_comments},
            {"createdAt", link.created_at},
            {"removedAt", optional_number(link.removed_at)}};
}

json script_comment_json(const ScriptComment& c) {
    // Stays null for replies and for comments on the whole script.
    json anchor = nullptr;
    if (c.anchor)
        anchor = {
            {"start", c.anchor->start}, {"end", c.anchor->end}, {"revision", c.anchor->revision}};
    // Readers get this object too, through public_page, so a field added here becomes public.
    return {{"id", c.id},
            {"parentId", c.parent_id ? json(*c.parent_id) : json(nullptr)},
            {"name", c.name},
            {"text", c.text},
            {"quote", c.quote ? json(*c.quote) : json(nullptr)},
            {"anchor", anchor},
            {"createdAt", c.created_at},
            {"resolvedAt", optional_number(c.resolved_at)},
            {"byOwner", c.by_owner}};
}

void add_script_links_routes(Router& router) {
    router.add("GET", "/v1/script-links", find_links);
    // The raised limit is 3 MiB: two copies of up to 1 MiB each, and 1 MiB over for JSON escaping
    // and the other fields. share and update still check each copy by itself.
    router.add("POST", "/v1/script-links", share, script_body_limit);
    router.add("PUT", "/v1/script-links/{token}", update, script_body_limit);
    router.add("DELETE", "/v1/script-links/{token}", stop_sharing);
    add_script_links_comments_routes(router);
}

} // namespace cloud
