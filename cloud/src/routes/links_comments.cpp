// Comments on a link: viewers read and post them (with a pass on invited-only links), the owner
// turns them on or off, resolves and deletes them, and may have new ones e-mailed.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

#include <cmath>
#include <iostream>

namespace cloud {

namespace {

// Names and texts are measured in characters with text_length, step ids in bytes with size(). The
// messages in post_comment repeat the first two numbers.
constexpr std::size_t max_name = 60;
constexpr std::size_t max_text = 2000;
constexpr std::size_t max_step_id = 200;

// An absent value becomes null instead of a missing key, so each comment has the same set of keys.
json optional_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

json optional_number(const std::optional<std::int64_t>& value) {
    return value ? json(*value) : json(nullptr);
}

// Used for both the list and the answer to a new comment, so a page can treat the two alike. The
// comment's revision is stored but not sent.
json comment_json(const LinkComment& c) {
    return {{"id", c.id},
            {"parentId", optional_text(c.parent_id)},
            {"name", c.name},
            {"text", c.text},
            {"at", optional_number(c.at)},
            {"stepId", optional_text(c.step_id)},
            {"createdAt", c.created_at},
            {"resolvedAt", optional_number(c.resolved_at)},
            {"byOwner", c.by_owner}};
}

// Existing comments are listed even when comments are off; the flag goes along so that the page
// can hide its form.
void list_comments(Context& ctx) {
    Link link = watchable_link(ctx);
    json all = json::array();
    for (const auto& c : links(ctx.service).comments(link.token))
        all.push_back(comment_json(c));
    ctx.json_answer(200, {{"comments", all}, {"commentsOn", link.comments_on}});
}

// Tells the owner about a new comment when they asked for that; a failed mail loses nothing.
void mail_owner(Context& ctx, const Link& link, const LinkComment& comment) {
    // The owner isn't mailed about their own comments, and a service without a mailer skips this
    // quietly.
    if (!link.email_comments || comment.by_owner || !ctx.service.mailer())
        return;
    auto owner = ctx.service.store().user_by_id(link.user_id);
    if (!owner)
        return;
    std::string title = link.title ? "“" + *link.title + "”" : "your shared video";
    // By now the comment is stored. Letting the exception out would turn a saved comment into a
    // failed request, and the viewer might post it twice; so the failure is only logged.
    try {
        ctx.service.mailer()->send({owner->email, "New comment on " + title,
                                    comment.name + " commented on " + title + ":\n\n" +
                                        comment.text + "\n\n" + ctx.service.origin(ctx) + "/s/" +
                                        link.token,
                                    "link-comment", ""});
    } catch (const std::exception& e) {
        std::cerr << "velmora-cloud: couldn't mail a new comment: " << e.what() << "\n";
    }
}

// Runs from the cheap checks to the costly ones: fields first, then the per-address limit, then
// the parent lookup. The comment is stored before the mail goes out, so a mail can't announce one
// that wasn't saved.
void post_comment(Context& ctx) {
    Link link = watchable_link(ctx);
    json body = ctx.body();
    // The form's hidden field: only robots fill it in. They get an answer that looks fine.
    if (!text_field(body, "website").empty())
        return ctx.json_answer(200, nullptr);
    // Comes before the owner check, so the owner can't comment either while comments are off.
    if (!link.comments_on)
        throw ApiError(403, "comments_off", "Comments are off for this link.");
    // Worked out from the login and never from the body, so a visitor can't claim to be the owner.
    // It becomes by_owner below.
    bool owner = is_owner(ctx, link);
    LinkComment c;
    c.name = trim(text_field(body, "name"));
    // An owner may leave the name out and gets the one from their account. A visitor without a
    // name is refused a few lines down.
    if (c.name.empty() && owner)
        if (auto user = ctx.service.store().user_by_id(link.user_id))
            c.name = user->name;
    c.text = trim(text_field(body, "text"));
    if (c.name.empty() || c.text.empty())
        throw ApiError(400, "bad_comment", "Enter your name and a comment.");
    // Sixty letters "é" pass although they take 120 bytes.
    if (text_length(c.name) > max_name)
        throw ApiError(400, "name_too_long", "A name can have at most 60 characters.");
    if (text_length(c.text) > max_text)
        throw ApiError(400, "comment_too_long", "A comment can have at most 2000 characters.");
    limit_from_address(ctx, "comments", ctx.service.config().limits.posts_per_address_minute);
    auto store = links(ctx.service);
    std::string parent = text_field(body, "parentId");
    if (!parent.empty()) {
        // Looked up under this link's token, since a reply belongs to a comment on the same link.
        // Replying to a reply is accepted: the parent's own parent isn't looked at.
        if (!store.comment(link.token, parent))
            throw ApiError(404, "not_found", "The comment you replied to is gone.");
        c.parent_id = parent;
    }
    // An `at` that isn't a number is ignored and the comment has no moment, but a number out of
    // range is refused.
    if (auto at = body.find("at"); at != body.end() && at->is_number()) {
        double ms = at->get<double>();
        // The range is checked before rounding because llround has no defined result for values
        // that don't fit. 1234.6 is kept as 1235 milliseconds.
        if (!std::isfinite(ms) || ms < 0 || ms > 1e12)
            throw ApiError(400, "bad_request", "That moment isn't in the video.");
        c.at = static_cast<std::int64_t>(std::llround(ms));
    }
    std::string step = text_field(body, "stepId");
    if (!step.empty()) {
        if (step.size() > max_step_id)
            throw ApiError(400, "bad_request", "That step isn't in the project.");
        c.step_id = step;
    }
    if (auto revision = body.find("revision"); revision != body.end() && revision->is_number())
        c.revision = static_cast<std::int64_t>(revision->get<double>());
    c.id = crypto::random_id();
    c.created_at = now_ms(ctx.service);
    c.by_owner = owner;
    store.add_comment(link.token, c);
    mail_owner(ctx, link, c);
    ctx.json_answer(200, comment_json(c));
}

// Starts from the stored settings and replaces just the flags sent as booleans, so
// {"commentsOn":false} leaves emailComments as it was. Both are then written together.
void comment_settings(Context& ctx) {
    Link link = owned_link(ctx, true);
    json body = ctx.body();
    if (auto on = body.find("commentsOn"); on != body.end() && on->is_boolean())
        link.comments_on = on->get<bool>();
    if (auto mail = body.find("emailComments"); mail != body.end() && mail->is_boolean())
        link.email_comments = mail->get<bool>();
    links(ctx.service).set_comment_settings(link.token, link.comments_on, link.email_comments);
    ctx.json_answer(200,
                    {{"commentsOn", link.comments_on}, {"emailComments", link.email_comments}});
}

void resolve_comment(Context& ctx) {
    Link link = owned_link(ctx, true);
    auto store = links(ctx.service);
    std::string id = ctx.param("id");
    // Checked before the body is read, so a deleted comment answers 404 whatever the request says.
    if (!store.comment(link.token, id))
        throw ApiError(404, "not_found", "That comment is gone.");
    json body = ctx.body();
    auto resolved = body.find("resolved");
    if (resolved == body.end() || !resolved->is_boolean())
        throw ApiError(400, "bad_request", "Say whether the comment is resolved.");
    // Left empty when `resolved` is false, which opens the comment again: the store gets no time
    // and the answer shows resolvedAt as null.
    std::optional<std::int64_t> at;
    if (resolved->get<bool>())
        at = now_ms(ctx.service);
    store.resolve_comment(link.token, id, at);
    ctx.json_answer(200, {{"resolvedAt", optional_number(at)}});
}

void delete_comment(Context& ctx) {
    Link link = owned_link(ctx, true);
    if (!links(ctx.service).delete_comment(link.token, ctx.param("id")))
        throw ApiError(404, "not_found", "That comment is gone.");
    ctx.no_content();
}

} // namespace

// POST has two meanings here: without an id it adds a comment, with one it marks that comment
// resolved or open. PUT changes the link's settings and not a comment.
void add_links_comments_routes(Router& router) {
    router.add("GET", "/v1/links/{token}/comments", list_comments);
    router.add("POST", "/v1/links/{token}/comments", post_comment);
    router.add("PUT", "/v1/links/{token}/comments", comment_settings);
    router.add("POST", "/v1/links/{token}/comments/{id}", resolve_comment);
    router.add("DELETE", "/v1/links/{token}/comments/{id}", delete_comment);
}

} // namespace cloud
