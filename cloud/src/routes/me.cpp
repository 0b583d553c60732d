// The signed-in account: /v1/me and what hangs off it.
#include "routes/common.hpp"
#include "routes/routes.hpp"

namespace cloud {

namespace {

void get_me(Context& ctx) {
    User user = ctx.user();
    ctx.json_answer(200, me_json(ctx.service, user, ctx.auth()));
}

} // namespace

void add_me_routes(Router& router) {
    router.add("GET", "/v1/me", get_me);
}

} // namespace cloud
