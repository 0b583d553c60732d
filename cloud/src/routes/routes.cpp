#include "routes/routes.hpp"

namespace cloud {

void add_all_routes(Router& router) {
    add_health_routes(router);
    add_email_auth_routes(router);
    add_two_factor_routes(router);
    add_email_code_routes(router);
    add_account_routes(router);
    add_me_routes(router);
    add_signup_routes(router);
    add_social_routes(router);
    add_admin_routes(router);
    add_crash_reports_routes(router);
    add_updates_routes(router);
    add_objects_routes(router);
    add_links_routes(router);
    add_links_access_routes(router);
    add_links_passes_routes(router);
    add_links_comments_routes(router);
    add_links_views_routes(router);
}

} // namespace cloud
