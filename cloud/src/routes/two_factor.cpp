#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_two_factor_routes(Router&) {}

} // namespace cloud
