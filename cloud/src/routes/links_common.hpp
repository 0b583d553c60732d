#pragma once
// What the link route groups share: finding a link for its owner or for a viewer, the link's
// two shapes (the owner's record and the public view), viewer passes, and the link's stored
// objects.

#include "links_store.hpp"
#include "service.hpp"

#include <optional>
#include <string>

namespace cloud {

// How long a viewer pass works.
constexpr std::int64_t pass_lifetime_ms = 24LL * 3600 * 1000;

LinksStore links(Service& service);
std::int64_t now_ms(Service& service);

// A token as the service makes them: 8 to 64 letters, digits, "_" or "-".
bool plausible_token(const std::string& token);

// The link of the path's {token} for its owner; 404 for anyone else and for unknown links.
// `change` also refuses an operator's view-as token.
Link owned_link(Context& ctx, bool change);
// The live link of the path's {token}; 404 when unknown or turned off.
Link live_link(Context& ctx);
// The live link for a viewer of its content: invited-only links need a valid pass (`?p=`) or
// the owner's own session; 403 "pass_required" otherwise.
Link watchable_link(Context& ctx);
bool is_owner(Context& ctx, const Link& link);

json link_json(Context& ctx, const Link& link);        // the owner's record
// Whether a project link's viewers are told apart (the project keeps their answers).
bool keeps_answers(Service& service, const Link& link);
json public_link_json(Context& ctx, const Link& link); // what any viewer may see

// Viewer passes: "{expiry ms}." followed by an HMAC under the service key that binds the link's
// token and the expiry.
std::string make_pass(Service& service, const std::string& token, std::int64_t expires_ms);
bool pass_valid(Service& service, const std::string& token, const std::string& pass);

// The page policy for /s/{token} and /e/{token}: the link's embed sites may frame it.
std::string link_page_policy(Service& service, const std::string& path, std::string policy);

bool one_of(const std::string& value, std::initializer_list<const char*> allowed);

// A report's checked fields from the request body (400 with a sentence otherwise), counted
// against the client address's posts.
struct ReportFields {
    std::string reason, details, contact, reporter_id;
};
ReportFields report_fields(Context& ctx);

// Characters, not bytes, of UTF-8 text.
std::size_t text_length(const std::string& text);
// A link's "title" field on one line (it goes into mail subjects and page titles), trimmed;
// refuses (400 title_too_long) more than 200 characters.
std::string checked_title(const json& body);

// A project's id as links keep it: a letter or digit, then up to 127 letters, digits, ".", "_"
// or "-".
bool plausible_project_id(const std::string& id);

// The link's stored objects, through the objects store.
struct LinkObject {
    std::string id, user_id, org_id, key, content_type;
    std::int64_t size = 0;
};
std::optional<LinkObject> link_object(Service& service, const std::string& id);
std::optional<LinkObject> link_object_by_key(Service& service, const std::string& user_id,
                                             const std::string& org_id, const std::string& key);
// The whole object as text (for the manifest, which is small); nullopt when it is gone.
std::optional<std::string> link_object_text(Service& service, const LinkObject& object);
// The caller's manifest object named by `id`, checked to be a JSON object (400/403/404
// otherwise).
LinkObject owned_manifest(Context& ctx, const User& user, const std::string& id);
// The manifest's parsed text; a discarded value when it is gone or isn't JSON.
json link_manifest(Service& service, const LinkObject& object);
// Answers the object's bytes, honouring a Range header.
void serve_link_object(Context& ctx, const LinkObject& object);

} // namespace cloud
