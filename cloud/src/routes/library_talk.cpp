// Comments on a Library's items and reports about them: members and viewers comment and report;
// admins hide and delete comments and settle reports. A report of something against the law
// also reaches the service's operators through the item's share link.
#include "crypto.hpp"
#include "library_talk_store.hpp"
#include "links_store.hpp"
#include "routes/common.hpp"
#include "routes/library_common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>

namespace cloud {

namespace {

// The error messages spell these limits out as 2000, so a new limit needs new wording as well.
constexpr std::size_t longest_comment = 2000;
constexpr std::size_t longest_details = 2000;
constexpr std::int64_t comments_per_minute = 10;
constexpr std::int64_t reports_per_minute = 10;
// A reason listed in `unlawful` has to be here too: report() checks this list first and refuses
// whatever isn't in it.
constexpr std::array<std::string_view, 6> reasons = {"other", "sexual", "violence", "copyright", "ncii", "csam"};
// Reasons that may be against the law: the operators see these too.
constexpr std::array<std::string_view, 3> unlawful = {"copyright", "ncii", "csam"};

// Both switches must be on, the item's own and the organization's. Listing and adding share this
// test, so they open and close together.
bool comments_on(Service& s, const LibraryItem& item) {
    return item.comments_on && comments_allowed(s, item.org_id);
}

// Comments carry no links: a Library is the organization's own place, not a way to send
// people elsewhere.
bool has_link(const std::string& text) {
    std::string l = lower(text);
    for (const char* mark : {"http://", "https://", "www.", "://"})
        if (l.find(mark) != std::string::npos)
            return true;
    return false;
}

// `viewer` is the person asking; it only decides `mine`, so the same comment gives different
// answers to different people.
json comment_json(const LibraryComment& c, const std::string& viewer) {
    return {{"id", c.id},
            {"parentId", c.parent_id ? json(*c.parent_id) : json(nullptr)},
            {"user", {{"id", c.user_id}, {"name", c.user_name}}},
            {"text", c.text},
            {"hidden", c.hidden},
            {"mine", c.user_id == viewer},
            {"createdAt", c.created_at}};
}

void list_comments(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    LibraryItem item = path_item(ctx, a);
    // Sent along as `on`, so the caller can tell comments that are off from a video nobody has
    // commented on.
    bool on = comments_on(ctx.service, item);
    json list = json::array();
    // While comments are off, what was said stays out of sight until they're back on.
    if (on)
        for (const auto& c : LibraryTalkStore(ctx.service.database())
                                 .comments(item.id, a.member.role == "admin"))
            list.push_back(comment_json(c, a.member.user_id));
    ctx.json_answer(200, {{"on", on}, {"comments", list}});
}

void add_comment(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    auto& s = ctx.service;
    LibraryItem item = path_item(ctx, a);
    if (!comments_on(s, item))
        throw ApiError(403, "comments_off", "Comments are off for this video.");
    json body = ctx.body();
    std::string text = trim(text_field(body, "text"));
    // The text is already trimmed, so a comment of only spaces counts as empty.
    if (text.empty() || text_length(text) > longest_comment)
        throw ApiError(400, "bad_request", "A comment has 1 to 2000 characters.");
    if (has_link(text))
        throw ApiError(400, "no_links", "Links aren't allowed in comments.");
    // Placed after the checks on the text, so a refused text doesn't use up the allowance. A reply
    // whose parent turns out to be gone does use it, as that is checked later. The key holds only
    // the user's id, so the ten per minute are shared by all videos and organizations.
    s.limit("library-comment:" + a.member.user_id, comments_per_minute, 60,
            "That's a lot of comments at once. Wait a minute, then try again.");
    LibraryTalkStore talk(s.database());
    LibraryComment c;
    c.id = crypto::random_id();
    c.item_id = item.id;
    c.user_id = a.member.user_id;
    c.text = text;
    c.created_at = now_ms(s);
    // No parentId, or an empty one, starts a new thread. If comment 2 answers comment 1, a reply
    // to 2 is stored with parent 1, because 2 already has a parent; a reply to 1 is stored with
    // parent 1 as well.
    if (auto p = text_field(body, "parentId"); !p.empty()) {
        auto parent = talk.comment(a.org.id, p);
        // The lookup covers the whole organization, so it can find a comment on another video.
        // Without comparing the item, a reply could join a thread that belongs elsewhere.
        if (!parent || parent->item_id != item.id)
            throw ApiError(404, "not_found", "That comment isn't there any more.");
        // Replies stay one level deep: a reply to a reply joins its thread.
        c.parent_id = parent->parent_id.value_or(parent->id);
    }
    talk.add_comment(c);
    // Filled in for the answer only, after the comment is stored. If the user can't be found, the
    // comment still stands and the answer goes out without the name.
    if (auto user = s.store().user_by_id(c.user_id))
        c.user_name = user->name;
    ctx.json_answer(200, comment_json(c, a.member.user_id));
}

LibraryComment path_comment(Context& ctx, const OrgAccess& a) {
    // The address names no item, so the organization is what bounds the search: a comment from
    // another Library is "not found".
    auto c = LibraryTalkStore(ctx.service.database()).comment(a.org.id, ctx.param("commentId"));
    if (!c)
        throw ApiError(404, "not_found", "That comment isn't there any more.");
    return *c;
}

void hide_comment(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    LibraryComment c = path_comment(ctx, a);
    json body = ctx.body();
    auto it = body.find("hidden");
    if (it != body.end() && !it->is_boolean())
        throw ApiError(400, "bad_request", "hidden is true or false.");
    // One route both hides and shows. A body without `hidden` hides the comment, as does true;
    // false shows it again.
    bool hide = it == body.end() || it->get<bool>();
    LibraryTalkStore(ctx.service.database()).hide_comment(c.id, hide);
    // Kept in step with the stored value, so the answer needs no second read.
    c.hidden = hide;
    ctx.json_answer(200, comment_json(c, a.member.user_id));
}

void delete_comment(Context& ctx) {
    // Open to members who aren't admins, because people may delete their own comments. The test
    // for anyone else's comment is therefore made by hand below.
    OrgAccess a = org_access(ctx, false);
    LibraryComment c = path_comment(ctx, a);
    if (a.member.role != "admin" && c.user_id != a.member.user_id)
        throw ApiError(403, "not_admin", "Only the organization's admins can do that.");
    LibraryTalkStore(ctx.service.database()).delete_comment(c.id);
    ctx.no_content();
}

void report(Context& ctx) {
    OrgAccess a = org_access(ctx, false);
    auto& s = ctx.service;
    LibraryItem item = path_item(ctx, a);
    json body = ctx.body();
    std::string reason = text_field(body, "reason");
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
        throw ApiError(400, "bad_request", "Choose what's wrong.");
    std::string details = trim(text_field(body, "details"));
    if (text_length(details) > longest_details)
        throw ApiError(400, "bad_request", "Say it in at most 2000 characters.");
    // Counted under a different key from comments, so someone who has used up their comments for
    // the minute can still report one.
    s.limit("library-report:" + a.member.user_id, reports_per_minute, 60,
            "That's a lot of reports at once. Wait a minute, then try again.");
    LibraryTalkStore talk(s.database());
    LibraryReport r;
    r.id = crypto::random_id();
    r.org_id = a.org.id;
    r.item_id = item.id;
    // The title here and the comment's text below are copied into the report, so it carries the
    // words as they were when it was made.
    r.item_title = item.title;
    r.reporter_id = a.member.user_id;
    r.reason = reason;
    r.details = details;
    r.created_at = now_ms(s);
    // Without a commentId the report is about the video itself. With one, the comment must belong
    // to this very item, or the report would pair a video with words said under another.
    if (auto id = text_field(body, "commentId"); !id.empty()) {
        auto c = talk.comment(a.org.id, id);
        if (!c || c->item_id != item.id)
            throw ApiError(404, "not_found", "That comment isn't there any more.");
        r.comment_id = c->id;
        r.comment_text = c->text;
    }
    talk.add_report(r);
    // The operators' reports hang on a share link, so an item without one is reported to the
    // organization's admins only. Their report is stored first, whatever the reason.
    if (std::find(unlawful.begin(), unlawful.end(), reason) != unlawful.end() && item.link_token) {
        std::string what = r.comment_text ? "A comment on the Library video: " + *r.comment_text
                                          : "Reported in " + a.org.name + "'s Velmora Library.";
        LinksStore(s.database())
            .add_report({crypto::random_id(), *item.link_token, reason,
                         (details.empty() ? what : what + "\n" + details), "", a.member.user_id,
                         r.created_at});
    }
    ctx.json_answer(200, {{"status", true}});
}

void list_reports(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    json list = json::array();
    for (const auto& r : LibraryTalkStore(ctx.service.database()).open_reports(a.org.id)) {
        // Stays null for a report about the video, which is how the caller tells the two kinds
        // apart.
        json comment = nullptr;
        if (r.comment_id)
            comment = {{"id", *r.comment_id}, {"text", r.comment_text.value_or("")}};
        list.push_back({{"id", r.id},
                        {"reason", r.reason},
                        {"details", r.details},
                        {"item", {{"id", r.item_id}, {"title", r.item_title}}},
                        {"comment", comment},
                        {"createdAt", r.created_at}});
    }
    ctx.json_answer(200, {{"reports", list}});
}

// Settling does what the status says: "removed" takes the video out of the Library, "deleted"
// deletes the reported comment, "dismissed" leaves everything as it was.
void settle_report(Context& ctx) {
    OrgAccess a = org_access(ctx, true);
    auto& s = ctx.service;
    LibraryTalkStore talk(s.database());
    // Bound to the admin's own organization, so a report id from another Library gives 404 before
    // anything is touched.
    auto r = talk.report(a.org.id, ctx.param("reportId"));
    if (!r)
        throw ApiError(404, "not_found", "That report isn't there any more.");
    std::string status = text_field(ctx.body(), "status");
    // This takes out the whole video even when the report was about a comment on it.
    if (status == "removed")
        LibraryStore(s.database()).delete_item(r->item_id);
    else if (status == "deleted") {
        // Only a report that names a comment can be settled this way; otherwise nothing is deleted
        // and the report isn't settled.
        if (!r->comment_id)
            throw ApiError(400, "bad_request", "That report is about a video, not a comment.");
        talk.delete_comment(*r->comment_id);
    } else if (status != "dismissed")
        throw ApiError(400, "bad_request", "A report is settled as removed, deleted or dismissed.");
    // Comes last on purpose: if the status is refused or the deletion throws, the report is not
    // marked as settled and can be handled again.
    talk.settle(r->id, status, now_ms(s));
    ctx.json_answer(200, {{"status", true}});
}

} // namespace

void add_library_talk_routes(Router& router) {
    const std::string base = "/v1/library/{id}";
    router.add("GET", base + "/items/{itemId}/comments", list_comments);
    router.add("POST", base + "/items/{itemId}/comments", add_comment);
    router.add("POST", base + "/comments/{commentId}/hide", hide_comment);
    router.add("DELETE", base + "/comments/{commentId}", delete_comment);
    router.add("POST", base + "/items/{itemId}/report", report);
    router.add("GET", base + "/reports", list_reports);
    router.add("POST", base + "/reports/{reportId}", settle_report);
}

} // namespace cloud
