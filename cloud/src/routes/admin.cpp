#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_admin_routes(Router&) {}

} // namespace cloud
