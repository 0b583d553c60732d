#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_health_routes(Router& router) {
    // The reachability probe: answers without touching the store, so it stays cheap.
    router.add("GET", "/health", [](Context& ctx) { ctx.json_answer(200, {{"ok", true}}); });
}

} // namespace cloud
