// The link routes' view of stored objects: records through the objects store, bytes straight
// from the objects folder.
#include "objects_store.hpp"
#include "routes/links_common.hpp"
#include "text.hpp"

namespace cloud {

namespace {

LinkObject from(const StoredObject& o) {
    return {o.id, o.user_id, o.org_id, o.key, o.content_type, o.size};
}

} // namespace

std::optional<LinkObject> link_object(Service& service, const std::string& id) {
    auto found = ObjectsStore(service.database(), service.objects()).find_object(id);
    if (!found)
        return std::nullopt;
    return from(*found);
}

std::optional<LinkObject> link_object_by_key(Service& service, const std::string& user_id,
                                             const std::string& org_id, const std::string& key) {
    auto found = ObjectsStore(service.database(), service.objects())
                     .find_object_by_key(user_id, org_id, key);
    if (!found)
        return std::nullopt;
    return from(*found);
}

std::optional<std::string> link_object_text(Service& service, const LinkObject& object) {
    // Manifests are small; anything past a few megabytes isn't one.
    if (object.size > 8 * 1024 * 1024)
        return std::nullopt;
    return service.objects().get(object.id);
}

LinkObject owned_manifest(Context& ctx, const User& user, const std::string& id) {
    if (id.empty())
        throw ApiError(400, "bad_request", "Say which manifest the link shows.");
    auto object = link_object(ctx.service, id);
    if (!object)
        throw ApiError(404, "not_found", "That manifest isn't in your storage.");
    if (object->user_id != user.id)
        throw ApiError(403, "forbidden", "Only the person who uploaded it can share it.");
    if (!link_manifest(ctx.service, *object).is_object())
        throw ApiError(400, "bad_manifest", "That object isn't a manifest Velmora can show.");
    return *object;
}

json link_manifest(Service& service, const LinkObject& object) {
    auto text = link_object_text(service, object);
    return text ? parse_json(*text) : json(json::value_t::discarded);
}

namespace {

// What the viewer plays or reads: served as it is. Anything else an uploader named (a web page,
// a script, a picture that runs script) could act as a page of the service's own origin.
bool played_inline(const std::string& content_type) {
    if (std::any_of(content_type.begin(), content_type.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return false;
    std::string type = lower(content_type.substr(0, content_type.find(';')));
    if (type == "image/svg+xml")
        return false;
    return type.starts_with("video/") || type.starts_with("audio/") ||
           type.starts_with("image/") || type == "text/vtt" || type == "application/json" ||
           type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl";
}

} // namespace

void serve_link_object(Context& ctx, const LinkObject& object) {
    auto path = ctx.service.objects().path_of(object.id);
    if (!path)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    bool inline_type = played_inline(object.content_type);
    ctx.send_file(*path, inline_type ? object.content_type : "application/octet-stream");
    if (!inline_type)
        ctx.response.set(http::field::content_disposition, "attachment");
    ctx.response.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'; sandbox");
}

} // namespace cloud
