#pragma once
// What the script review routes share: finding a link for its owner or for a reader, its two
// shapes, and the e-mail notices of new comments.

#include "script_links_store.hpp"
#include "service.hpp"

namespace cloud {

ScriptLinksStore script_links(Service& service);

// The path's {token} when it can be a review link's (400 otherwise).
std::string script_token(Context& ctx);
[[noreturn]] void no_script_link();

// The link of the path's {token} for its signed-in owner; 404 for anyone else. `change` also
// refuses an operator's view-as token.
ScriptLink owned_script_link(Context& ctx, bool change);
// The link of the path's {token} for anyone with it; 404 when unknown or taken down.
ScriptLink readable_script_link(Context& ctx);

json script_link_json(Context& ctx, const ScriptLink& link); // the owner's record
json script_comment_json(const ScriptComment& comment);

// Mails the owners of links whose comments wait for a notice and whose quiet hour is over.
// Failures are logged; the comments keep waiting only when the claim never happened.
void send_due_notices(Context& ctx);

} // namespace cloud
