// Stored objects of the signed-in user.
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

void delete_object(Context& ctx) {
    ctx.owner_only();
    User user = ctx.user();
    ObjectsStore objects(ctx.service.database(), ctx.service.objects());
    auto object = objects.find_object(ctx.param("id"));
    // Someone else's object answers as if it didn't exist, so ids can't be probed.
    if (!object || object->user_id != user.id)
        throw ApiError(404, "not_found", "That file isn't in your storage.");
    objects.delete_object(object->id);
    ctx.no_content();
}

} // namespace

void add_objects_routes(Router& router) {
    router.add("DELETE", "/v1/objects/{id}", delete_object);
}

} // namespace cloud
