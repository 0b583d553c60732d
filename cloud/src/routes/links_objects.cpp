// The link routes' view of stored objects: records through the objects store, bytes straight
// from the objects folder.
#include "objects_store.hpp"
#include "routes/links_common.hpp"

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

void serve_link_object(Context& ctx, const LinkObject& object) {
    auto path = ctx.service.objects().path_of(object.id);
    if (!path)
        throw ApiError(404, "not_found", "There's nothing at that address.");
    ctx.send_file(*path,
                  object.content_type.empty() ? "application/octet-stream" : object.content_type);
}

} // namespace cloud
