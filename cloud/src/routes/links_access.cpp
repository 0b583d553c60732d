// Who may watch a link: anyone, or only invited addresses and holders of an access code. Only the
// link's owner sees or changes this.
#include "crypto.hpp"
#include "routes/common.hpp"
#include "routes/links_common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// Measured with text_length, so this is characters and not bytes. The refusal in add_code spells
// out the 40, so the two have to change together.
constexpr std::size_t max_code = 40;
// Compared with the list after repeats are dropped: 600 lines holding 200 different addresses
// pass.
constexpr std::size_t max_invites_at_once = 500;

// Invites and codes are read afresh from the store, but the access setting comes from the caller's
// copy of the link. A caller that has just changed it must update that copy first, as put_access
// does.
json access_json(Service& service, const Link& link) {
    auto store = links(service);
    json invites = json::array();
    for (const auto& i : store.invites(link.token))
        invites.push_back(
            {{"id", i.id}, {"email", i.email}, {"source", i.source}, {"createdAt", i.created_at}});
    json codes = json::array();
    for (const auto& c : store.codes(link.token))
        codes.push_back({{"id", c.id},
                         {"code", c.code},
                         {"maxUses", c.max_uses},
                         {"uses", c.uses},
                         {"createdAt", c.created_at}});
    return {{"access", link.access}, {"invites", invites}, {"codes", codes}};
}

// The gate for the handlers here that change something. A link that was turned off answers 404
// like an unknown one, while get_access skips this check, so its owner can still read the lists.
Link changeable(Context& ctx) {
    Link link = owned_link(ctx, true);
    if (link.revoked_at)
        throw ApiError(404, "not_found", "This link isn't available. It may have been turned off.");
    return link;
}

void get_access(Context& ctx) {
    Link link = owned_link(ctx, false);
    ctx.json_answer(200, access_json(ctx.service, link));
}

void put_access(Context& ctx) {
    Link link = changeable(ctx);
    std::string access = text_field(ctx.body(), "access");
    // The match is exact. watchable_link opens a link to everybody on "anyone" alone, so a
    // misspelt value stored here would shut viewers out.
    if (access != "anyone" && access != "invited")
        throw ApiError(400, "bad_access", "Choose who can watch: anyone, or only people invited.");
    links(ctx.service).set_access(link.token, access);
    // set_access gets just the token and can't touch this copy; without this line the answer would
    // show the old setting.
    link.access = access;
    ctx.json_answer(200, access_json(ctx.service, link));
}

// The addresses as typed: one per line or separated by commas (semicolons too, as mail programs
// copy them). Every address is checked before any is added.
std::vector<std::string> typed_addresses(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        std::string email = trim(current);
        current.clear();
        if (email.empty())
            return;
        // The error is thrown anew to name the address at fault. When checked_email throws,
        // `email` still holds the trimmed text as it was typed, and that is what the message
        // quotes.
        try {
            email = checked_email(email);
        } catch (const ApiError&) {
            throw ApiError(400, "INVALID_EMAIL", "“" + email + "” isn't an email address.");
        }
        // Compared in the form checked_email returned, so spellings it turns into the same address
        // count once. The first one keeps its place.
        if (std::find(out.begin(), out.end(), email) == out.end())
            out.push_back(email);
    };
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ',' || c == ';')
            flush();
        else
            current += c;
    }
    // The last address has no separator after it and would be lost without this.
    flush();
    return out;
}

void add_invites(Context& ctx) {
    Link link = changeable(ctx);
    json body = ctx.body();
    std::string text;
    // A list is joined with newlines and goes through the same parser as typed text, so one entry
    // may itself hold several addresses. Entries that aren't strings are skipped; a list of
    // nothing else ends in the "at least one" error below.
    if (body.contains("emails") && body["emails"].is_array()) {
        for (const auto& e : body["emails"])
            if (e.is_string())
                text += e.get<std::string>() + "\n";
    } else
        text = text_field(body, "emails");
    auto addresses = typed_addresses(text);
    if (addresses.empty())
        throw ApiError(400, "INVALID_EMAIL", "Enter at least one email address.");
    if (addresses.size() > max_invites_at_once)
        throw ApiError(400, "too_many_invites", "Invite at most 500 people at once.");
    auto store = links(ctx.service);
    // Taken once, so the whole batch carries the same time.
    std::int64_t now = now_ms(ctx.service);
    for (const auto& email : addresses)
        store.add_invite(link.token, email, "owner", now);
    ctx.json_answer(200, access_json(ctx.service, link));
}

void remove_invite(Context& ctx) {
    Link link = changeable(ctx);
    // The path's address is trimmed and lower-cased before the store sees it, so its letter case
    // in the request makes no difference.
    if (!links(ctx.service).remove_invite(link.token, lower(trim(ctx.param("email")))))
        throw ApiError(404, "not_found", "That address isn't invited.");
    ctx.json_answer(200, access_json(ctx.service, link));
}

void add_code(Context& ctx) {
    Link link = changeable(ctx);
    json body = ctx.body();
    LinkCode code;
    code.code = trim(text_field(body, "code"));
    // A blank code asks for a generated one: 8 characters from a set of 31 that leaves out i, l,
    // o, 0 and 1, which are easily misread.
    if (code.code.empty())
        code.code = crypto::random_text(8, "abcdefghjkmnpqrstuvwxyz23456789");
    if (text_length(code.code) > max_code)
        throw ApiError(400, "code_too_long", "An access code can have at most 40 characters.");
    auto uses = body.find("maxUses");
    // A missing or null maxUses leaves the default that LinkCode sets.
    if (uses != body.end() && !uses->is_null()) {
        // Read as a double, so 2.7 passes and is cut to 2 below, while -0.5 is refused. The upper
        // bound keeps the cast to an integer in range.
        if (!uses->is_number() || uses->get<double>() < 0 || uses->get<double>() > 1e9)
            throw ApiError(400, "bad_uses", "Uses must be a number of at least 0.");
        code.max_uses = static_cast<std::int64_t>(uses->get<double>());
    }
    code.id = crypto::random_id();
    code.created_at = now_ms(ctx.service);
    // The store decides whether the code is a duplicate, so there is no separate lookup
    // beforehand. A generated code that clashes gets the same 409.
    if (!links(ctx.service).add_code(link.token, code))
        throw ApiError(409, "code_taken", "This link has that access code already.");
    ctx.json_answer(200, access_json(ctx.service, link));
}

void remove_code(Context& ctx) {
    Link link = changeable(ctx);
    if (!links(ctx.service).remove_code(link.token, ctx.param("id")))
        throw ApiError(404, "not_found", "That access code is gone already.");
    ctx.json_answer(200, access_json(ctx.service, link));
}

} // namespace

// The names in braces are the keys the handlers pass to ctx.param: "email" and "id" here, "token"
// in the shared link lookup. Renaming one means changing both places.
void add_links_access_routes(Router& router) {
    router.add("GET", "/v1/links/{token}/access", get_access);
    router.add("PUT", "/v1/links/{token}/access", put_access);
    router.add("POST", "/v1/links/{token}/invites", add_invites);
    router.add("DELETE", "/v1/links/{token}/invites/{email}", remove_invite);
    router.add("POST", "/v1/links/{token}/codes", add_code);
    router.add("DELETE", "/v1/links/{token}/codes/{id}", remove_code);
}

} // namespace cloud
