#include "routes/routes.hpp"
#include "service.hpp"

namespace cloud {

void add_email_code_routes(Router&) {}

} // namespace cloud
