#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_account_routes(Router&) {}

} // namespace cloud
