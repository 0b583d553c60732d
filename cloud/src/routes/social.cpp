#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_social_routes(Router&) {}

} // namespace cloud
