#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_signup_routes(Router&) {}

} // namespace cloud
