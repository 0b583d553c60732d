// Comments on a script review link: the public page readers load, their comments (with the
// checks the service makes itself, since anyone with the link may post), the owner's list,
// replies, resolving and deleting, reports, and the hourly e-mail notices.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"
#include "routes/script_links_common.hpp"

#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace cloud {

namespace {

constexpr std::size_t max_name = 60;
constexpr std::size_t max_text = 2000;
constexpr std::size_t max_quote = 300;

// The pages count offsets in UTF-16 code units; so does the check of an anchor.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    // UTF-16 needs at most one unit for each UTF-8 byte, so this is enough for the whole text.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t code = byte;
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For é,
        // the bytes C3 A9: extra is 1, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        if (extra)
            code = byte & (0x3F >> extra);
        // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
        for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        // Code points beyond 16 bits become two units, as they count in the browser. U+1F600 less
        // 0x10000 is 0xF600, which splits into D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::optional<std::int64_t> whole_number(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    double value = it->get<double>();
    // JSON numbers are read as double, so 5.0 is taken as 5 and 5.5 is refused. A double holds
    // whole numbers up to 1e12 exactly, so the cast below loses nothing.
    if (!std::isfinite(value) || value < 0 || value > 1e12 || value != std::floor(value))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

[[noreturn]] void bad_quote() {
    throw ApiError(400, "bad_quote",
                   "Those words aren't in the script where the comment says. Reload the page and "
                   "select them again.");
}

// The quote and where it stood. An anchor in the current copy must hold the quote at its start;
// one in an older copy is kept as sent, and the pages place it by its quote.
void read_quote(const ScriptLink& link, const json& body, std::int64_t revision, ScriptComment& c) {
    std::string quote = text_field(body, "quote");
    // No quote means a comment on the whole script: the quote and anchor stay unset and an anchor
    // in the body is ignored.
    if (quote.empty())
        return;
    // Trimming is only for this test. The quote is stored with its outer spaces, because start and
    // end count them.
    if (trim(quote).empty())
        throw ApiError(400, "bad_quote", "Select some words to comment on.");
    if (text_length(quote) > max_quote)
        throw ApiError(400, "quote_too_long", "A quote can have at most 300 characters.");
    auto anchor = body.find("anchor");
    if (anchor == body.end() || !anchor->is_object())
        bad_quote();
    auto start = whole_number(*anchor, "start");
    auto end = whole_number(*anchor, "end");
    if (!start || !end || *start > *end)
        bad_quote();
    // Only the current copy's plain text is at hand, so an anchor in an older revision can't be
    // checked, nor can one in a link without plain text.
    if (revision == link.revision && !link.plain_text.empty()) {
        std::u16string text = utf16(link.plain_text);
        std::u16string words = utf16(quote);
        auto from = static_cast<std::size_t>(*start);
        auto to = static_cast<std::size_t>(*end);
        // In "The cat sat", the quote "cat" with start 4 and end 7 passes, since 4 + 3 is 7; end 6
        // is refused. The bounds come first because compare throws when from lies beyond the text.
        // The quote may be shorter than the span, but not longer.
        if (to > text.size() || from + words.size() > to ||
            text.compare(from, words.size(), words) != 0)
            bad_quote();
    }
    c.quote = quote;
    c.anchor = ScriptAnchor{*start, *end, revision};
}

// The public page's answer of each link, kept until the link or its comments next change: readers
// poll it, and a long script with many comments costs far more to build than to send.
class PageCache {
  public:
    // A page counts only if its change number equals the one asked for; a stale page is a miss,
    // and the next put replaces it. The shared pointer keeps the text alive for a request that is
    // still sending it when another thread clears the map.
    std::shared_ptr<const std::string> get(const std::string& token, std::int64_t changes) {
        std::lock_guard lock(mutex_);
        auto it = pages_.find(token);
        return it != pages_.end() && it->second.changes == changes ? it->second.body : nullptr;
    }
    void put(const std::string& token, std::int64_t changes,
             std::shared_ptr<const std::string> body) {
        std::lock_guard lock(mutex_);
        // At the cap, everything is dropped, with no record of which pages are in use. That bounds
        // the memory, and each lost page is rebuilt on its next read.
        if (pages_.size() >= max_pages)
            pages_.clear();
        pages_[token] = {changes, std::move(body)};
    }

  private:
    static constexpr std::size_t max_pages = 2000;
    struct Page {
        std::int64_t changes = 0;
        std::shared_ptr<const std::string> body;
    };
    // Guards pages_, since the one cache serves the whole process and requests may run at the same
    // time.
    std::mutex mutex_;
    std::unordered_map<std::string, Page> pages_;
};

PageCache& page_cache() {
    static PageCache cache;
    return cache;
}

void public_page(Context& ctx) {
    // The sweep for e-mail notices rides on ordinary requests like this one, and covers the due
    // notices of all links, not just the one being read.
    send_due_notices(ctx);
    std::string token = script_token(ctx);
    auto store = script_links(ctx.service);
    // Asked before the cache, so that a removed link stops at once even if its page is still
    // cached, and the change number shows whether that page is current.
    auto version = store.version(token);
    if (!version || version->removed)
        no_script_link();
    auto body = page_cache().get(token, version->changes);
    if (!body) {
        ScriptLink link = readable_script_link(ctx);
        json all = json::array();
        for (const auto& c : store.comments(link.token))
            all.push_back(script_comment_json(c));
        body = std::make_shared<const std::string>(json{
            {"title", link.title},
            {"text", link.text},
            {"revision", link.revision},
            {"commentsOn", link.comments_on},
            {"comments", all}}.dump());
        // Filed under the number read with the link, before the comments were loaded. If a comment
        // arrives in between, the page already has it under the older number, and the next read
        // finds a mismatch and rebuilds. Taking the number afterwards could label an old page as
        // current.
        page_cache().put(token, link.changes, body);
    }
    ctx.response.result(200);
    ctx.response.set(http::field::content_type, "application/json");
    ctx.response.set(http::field::cache_control, "no-store");
    ctx.response.body() = *body;
}

void list_comments(Context& ctx) {
    send_due_notices(ctx);
    ScriptLink link = owned_script_link(ctx, false);
    json all = json::array();
    for (const auto& c : script_links(ctx.service).comments(link.token))
        all.push_back(script_comment_json(c));
    ctx.json_answer(200, {{"comments", all}});
}

void post_comment(Context& ctx) {
    ScriptLink link = readable_script_link(ctx);
    json body = ctx.body();
    auto auth = ctx.maybe_auth();
    // Signing in is optional here; being signed in as someone other than the owner counts the same
    // as being a guest.
    bool owner = auth && auth->user_id == link.user_id;
    if (owner)
        ctx.owner_only();
    // The form's hidden field: only robots fill it in. They get an answer that looks fine.
    if (!owner && !text_field(body, "website").empty())
        return ctx.json_answer(200, nullptr);
    if (!link.comments_on && !owner)
        throw ApiError(403, "comments_off", "The author has turned comments off.");
    ScriptComment c;
    c.name = trim(text_field(body, "name"));
    // The owner's comments carry the account's name whatever the form sent, so the name in the
    // body matters only for other people.
    if (owner)
        if (auto user = ctx.service.store().user_by_id(link.user_id))
            c.name = user->name;
    c.text = trim(text_field(body, "text"));
    if (c.name.empty())
        throw ApiError(400, "bad_name", "Enter your name.");
    if (c.text.empty())
        throw ApiError(400, "bad_comment", "Write a comment.");
    if (text_length(c.name) > max_name)
        throw ApiError(400, "name_too_long", "A name can have at most 60 characters.");
    if (text_length(c.text) > max_text)
        throw ApiError(400, "comment_too_long", "A comment can have at most 2000 characters.");
    // Placed after the checks of name and text, so a form refused for those doesn't use up the
    // address's allowance, and before the comment lookups.
    limit_from_address(ctx, "script-comments",
                       ctx.service.config().limits.posts_per_address_minute);
    auto store = script_links(ctx.service);
    std::string parent = text_field(body, "parentId");
    if (!parent.empty()) {
        auto replied = store.comment(link.token, parent);
        if (!replied)
            throw ApiError(404, "not_found", "The comment you replied to is gone.");
        // Keeps threads one level deep: a parent is always a comment that has no parent itself.
        if (replied->parent_id)
            throw ApiError(400, "reply_to_reply", "You can reply to a comment, not to a reply.");
        c.parent_id = parent;
    } else {
        // Any revision from 1 to the current one is accepted, so a reader whose page still shows
        // revision 2 can comment after the script moved to 3. Replies skip both this and the
        // quote, as they stand under their parent.
        auto revision = whole_number(body, "revision");
        if (!revision || *revision < 1 || *revision > link.revision)
            throw ApiError(400, "bad_revision",
                           "That copy of the script isn't one this link has shown. Reload the "
                           "page and try again.");
        read_quote(link, body, *revision, c);
    }
    c.id = crypto::random_id();
    c.created_at = now_ms(ctx.service);
    c.by_owner = owner;
    // The last argument is true only for a reader's comment on a link whose owner wants e-mail;
    // owners aren't notified of their own comments.
    store.add_comment(link.token, c, !owner && link.email_comments);
    // Swept again now that the comment is stored, so its notice can go out with this very request
    // if the link is due.
    send_due_notices(ctx);
    ctx.json_answer(200, script_comment_json(c));
}

void resolve_comment(Context& ctx) {
    ScriptLink link = owned_script_link(ctx, true);
    json body = ctx.body();
    auto resolved = body.find("resolved");
    if (resolved == body.end() || !resolved->is_boolean())
        throw ApiError(400, "bad_request", "Say whether the comment is resolved.");
    // Left empty for false, which reopens the comment by clearing its resolved time.
    std::optional<std::int64_t> at;
    if (resolved->get<bool>())
        at = now_ms(ctx.service);
    if (!script_links(ctx.service).resolve_comment(link.token, ctx.param("id"), at))
        throw ApiError(404, "not_found", "That comment is gone.");
    ctx.json_answer(200, {{"resolvedAt", at ? json(*at) : json(nullptr)}});
}

void delete_comment(Context& ctx) {
    ScriptLink link = owned_script_link(ctx, true);
    if (!script_links(ctx.service).delete_comment(link.token, ctx.param("id")))
        throw ApiError(404, "not_found", "That comment is gone.");
    ctx.no_content();
}

void report(Context& ctx) {
    ScriptLink link = readable_script_link(ctx);
    ReportFields fields = report_fields(ctx);
    // The values are matched to ScriptReport's fields by position, so this order must follow the
    // struct's.
    ScriptReport r{crypto::random_id(), link.token,         fields.reason,      fields.details,
                   fields.contact,      fields.reporter_id, now_ms(ctx.service)};
    script_links(ctx.service).add_report(r);
    ctx.json_answer(200, {{"id", r.id}});
}

std::string notice_text(Context& ctx, const ScriptLink& link,
                        const std::vector<ScriptComment>& comments) {
    std::string text;
    for (const auto& c : comments) {
        // Replies are tested first because they carry no quote and would otherwise be announced as
        // comments on the whole script.
        if (c.parent_id)
            text += c.name + " replied:\n";
        else if (c.quote)
            text += c.name + " commented on “" + *c.quote + "”:\n";
        else
            text += c.name + " commented on the whole script:\n";
        text += c.text + "\n\n";
    }
    return text + "Read and answer them in Velmora's script screen, or on the review page:\n" +
           ctx.service.origin(ctx) + "/r/" + link.token +
           "\n\nVelmora sends at most one of these emails an hour. To stop them, turn off "
           "“Email me new comments” where you shared the script.\n";
}

} // namespace

void send_due_notices(Context& ctx) {
    Service& s = ctx.service;
    Mailer* mailer = s.mailer();
    // Without a mailer nothing is taken from the store, so no notice is used up unsent.
    if (!mailer)
        return;
    std::int64_t now = now_ms(s);
    // The setting is in seconds and the clock in milliseconds: at 10,000,000 with 3600 seconds,
    // quiet_since is 6,400,000.
    std::int64_t quiet_since = now - s.config().limits.comment_notice_seconds * 1000;
    auto store = script_links(s);
    try {
        for (const auto& token : store.due_notices(quiet_since)) {
            auto link = store.find(token);
            if (!link || !link->email_comments || link->removed_at)
                continue;
            auto owner = s.store().user_by_id(link->user_id);
            if (!owner)
                continue;
            // Taken only after the checks above, so a link that is skipped keeps its pending
            // comments. Requests can sweep at the same time, so a link listed as due may have
            // nothing left by now; the empty result then prevents a blank e-mail.
            auto comments = store.take_notice(token, quiet_since, now);
            if (comments.empty())
                continue;
            std::string title = link->title.empty() ? "your script" : "“" + link->title + "”";
            std::string subject = comments.size() == 1 ? "New comment on " + title
                                                       : std::to_string(comments.size()) +
                                                             " new comments on " + title;
            mailer->send(
                {owner->email, subject, notice_text(ctx, *link, comments), "script-comments", ""});
        }
    } catch (const std::exception& e) {
        // A failed notice never fails the request that happened to carry the sweep.
        std::cerr << "velmora-cloud: couldn't mail new script comments: " << e.what() << "\n";
    }
}

void add_script_links_comments_routes(Router& router) {
    // The same path takes PUT and DELETE in add_script_links_routes. Only this GET is for readers;
    // the owner's own view of a link comes from the list at /v1/script-links.
    router.add("GET", "/v1/script-links/{token}", public_page);
    router.add("GET", "/v1/script-links/{token}/comments", list_comments);
    router.add("POST", "/v1/script-links/{token}/comments", post_comment);
    router.add("POST", "/v1/script-links/{token}/comments/{id}", resolve_comment);
    router.add("DELETE", "/v1/script-links/{token}/comments/{id}", delete_comment);
    router.add("POST", "/v1/script-links/{token}/report", report);
}

} // namespace cloud
