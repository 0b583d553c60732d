// The signed-in account: /v1/me with its picture, export, deletion and the policy agreement.
#include "crypto.hpp"
#include "moderation_store.hpp"
#include "objects_store.hpp"
#include "orgs_store.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

// A picture's bytes may be at most this large (the pages make them much smaller).
constexpr std::size_t picture_limit = 64 * 1024;

void get_me(Context& ctx) {
    User user = ctx.user();
    ctx.json_answer(200, me_json(ctx.service, user, ctx.auth()));
}

// Judges by the leading bytes alone. WebP needs 12 of them: "RIFF", four bytes that aren't looked
// at here, then "WEBP". The casts matter for JPEG, because a plain char may be signed and 0xFF
// would then compare as -1. An empty result means neither format.
std::string picture_type(const std::string& bytes) {
    if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 &&
        static_cast<unsigned char>(bytes[2]) == 0xFF)
        return "image/jpeg";
    return "";
}

// Builds the data URL that get_picture and export_account answer. The result is nullopt both when
// no picture is set and when its bytes can't be read, so callers show null in either case.
std::optional<std::string> picture_url(Service& s, const User& user) {
    if (user.picture_object.empty())
        return std::nullopt;
    auto bytes = s.objects().get(user.picture_object);
    if (!bytes)
        return std::nullopt;
    std::string b64 = crypto::base64url(*bytes);
    // Data URLs use the standard Base64 alphabet and padding, so the URL-safe characters are
    // swapped back and "=" is added up to a multiple of four: 4 bytes encode to 6 characters and
    // get two.
    for (char& c : b64)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (b64.size() % 4)
        b64 += '=';
    return "data:" + user.picture_type + ";base64," + b64;
}

void put_picture(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    std::string url = text_field(ctx.body(), "picture");
    std::size_t comma = url.find(',');
    // What stands between "data:" and ";base64" isn't compared with anything here; the check of
    // the decoded bytes further down settles the type.
    if (!url.starts_with("data:") || comma == std::string::npos ||
        !std::string_view(url).substr(0, comma).ends_with(";base64"))
        throw ApiError(400, "bad_picture", "That picture isn't a WebP or JPEG image.");
    // Refuses oversized text before decoding it. The difference counts the comma too: 65,536 bytes
    // encode to 87,384 characters, 87,385 with the comma, which is exactly the limit.
    if (url.size() - comma > picture_limit * 4 / 3 + 4)
        throw ApiError(413, "picture_too_large", "That picture is too large.");
    auto bytes = crypto::base64_decode(url.substr(comma + 1));
    if (!bytes)
        throw ApiError(400, "bad_picture", "That picture isn't a WebP or JPEG image.");
    // Still needed after the check on the text: 87,384 characters without padding decode to 65,538
    // bytes, two over the limit.
    if (bytes->size() > picture_limit)
        throw ApiError(413, "picture_too_large", "That picture is too large.");
    // The bytes decide, not the type the caller named.
    std::string type = picture_type(*bytes);
    if (type.empty())
        throw ApiError(400, "bad_picture", "That picture isn't a WebP or JPEG image.");
    // The new object is stored first, then the account is pointed at it, and the old one is
    // removed last. If storing fails, the account keeps its old picture with its bytes intact.
    std::string object = s.objects().put(*bytes);
    std::int64_t version = s.store().set_picture(user.id, object, type);
    // `user` was read before set_picture, so it still holds the previous object's id.
    if (!user.picture_object.empty())
        s.objects().remove(user.picture_object);
    ctx.json_answer(200, {{"picture", version}});
}

void get_picture(Context& ctx) {
    User user = ctx.user();
    auto url = picture_url(ctx.service, user);
    ctx.json_answer(200, {{"picture", url ? json(*url) : json(nullptr)}});
}

void delete_picture(Context& ctx) {
    User user = ctx.user();
    // The account's reference is cleared before the bytes go, so it isn't left pointing at a
    // removed object. Without a picture the call still succeeds.
    ctx.service.store().clear_picture(user.id);
    if (!user.picture_object.empty())
        ctx.service.objects().remove(user.picture_object);
    ctx.json_answer(200, {{"status", true}});
}

void export_account(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    json account = user_json(user);
    account["createdAt"] = user.created_at;
    account["policyAgreedAt"] =
        user.policy_agreed_at ? json(*user.policy_agreed_at) : json(nullptr);
    // Revoked sessions are listed too, with the time they ended. Session ids stay out of the
    // export; the caller's own session is marked by `current` instead.
    json sessions = json::array();
    for (const auto& session : s.store().sessions_of(user.id))
        sessions.push_back(
            {{"createdAt", session.created_at},
             {"expiresAt", session.expires_at},
             {"revokedAt", session.revoked_at ? json(*session.revoked_at) : json(nullptr)},
             {"kind", session.kind},
             {"current", session.id == ctx.auth().session_id}});
    json audit = json::array();
    for (const auto& entry : s.store().audit_of(user.id))
        audit.push_back({{"at", entry.at}, {"action", entry.action}, {"by", entry.actor_id}});
    // The picture is embedded as a data URL, so the export can be read without another request.
    auto picture = picture_url(s, user);
    ctx.json_answer(200, {{"exportedAt", s.now()},
                          {"account", account},
                          {"picture", picture ? json(*picture) : json(nullptr)},
                          {"twoFactor",
                           {{"on", user.two_factor},
                            {"backupCodesLeft", s.store().backup_codes_left(user.id)}}},
                          {"linkedProviders", s.store().linked_providers(user.id)},
                          {"sessions", sessions},
                          {"operatorViews", audit}});
}

void delete_account(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    // Checked before anything is changed, so a held account stays whole.
    if (ModerationStore(s.database()).held(user.id))
        throw ApiError(403, "held", "This account can't be deleted right now. Write to us for help.");
    // The account's stored objects go with it, bytes included, except what it shared in an
    // organization that keeps members' files: an admin there looks after those now.
    ObjectsStore objects(s.database(), s.objects());
    // Collects the objects whose bytes go once the account is deleted. The list is made
    // beforehand, while the records can still be found by user.
    std::vector<StoredObject> stored;
    OrgsStore orgs(s.database());
    for (const auto& object : objects.objects_of(user.id)) {
        auto org = object.org_id.empty() ? std::nullopt : orgs.find(object.org_id);
        std::string keeper;
        // `keeper` stays empty when the object has no organization, the organization isn't found
        // or doesn't keep files, or it has no other admin; the object is then deleted with the
        // account. With several other admins the first one listed takes it.
        if (org && org->leaving == "stays")
            for (const auto& p : orgs.people(org->id))
                if (p.member.role == "admin" && p.member.user_id != user.id && keeper.empty())
                    keeper = p.member.user_id;
        if (keeper.empty())
            stored.push_back(object);
        else
            s.database().query("UPDATE objects SET user_id = $2 WHERE id = $1", {object.id, keeper});
    }
    // Has to follow the loop above: by now the kept objects belong to their new owner and no
    // longer to this account. Bytes are removed afterwards, so a failed deletion doesn't leave an
    // account whose files are gone.
    s.store().delete_user(user.id);
    for (const auto& object : stored)
        s.objects().remove(object.id);
    if (!user.picture_object.empty())
        s.objects().remove(user.picture_object);
    // The cookie is ended last, once the deletion has gone through; an error earlier leaves the
    // caller signed in.
    s.end_session_cookie(ctx);
    ctx.json_answer(200, {{"status", true}});
}

void agree_policy(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    // The time passed here is the service's clock, not one the caller sends.
    ctx.service.store().agree_policy(user.id, ctx.service.now());
    ctx.json_answer(200, {{"status", true}});
}

} // namespace

void add_me_routes(Router& router) {
    router.add("GET", "/v1/me", get_me);
    router.add("DELETE", "/v1/me", delete_account);
    router.add("GET", "/v1/me/picture", get_picture);
    router.add("PUT", "/v1/me/picture", put_picture);
    router.add("DELETE", "/v1/me/picture", delete_picture);
    router.add("GET", "/v1/me/export", export_account);
    router.add("POST", "/v1/me/policy", agree_policy);
}

} // namespace cloud
