/*
 * Fills the given router with the service's HTTP routes by calling the registration function of
 * one group after another. A group that isn't reached from here, directly or through another
 * group's function, has no routes.
 */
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
    add_admin_users_routes(router);
    add_admin_safety_routes(router);
    add_admin_relay_routes(router);
    add_crash_reports_routes(router);
    add_updates_routes(router);
    add_models_routes(router);
    add_objects_routes(router);
    add_orgs_routes(router);
    add_library_routes(router);
    add_library_talk_routes(router);
    add_library_mine_routes(router);
    add_library_shelves_routes(router);
    add_library_live_routes(router);
    add_org_files_routes(router);
    add_org_domains_routes(router);
    add_uploads_routes(router);
    add_links_routes(router);
    add_links_access_routes(router);
    add_links_passes_routes(router);
    add_links_comments_routes(router);
    add_links_views_routes(router);
    add_links_answers_routes(router);
    add_links_stats_routes(router);
    // This call also brings in add_script_links_comments_routes, which is why that one is missing
    // from the list. Calling it here as well would register the same routes twice.
    add_script_links_routes(router);
    add_relay_routes(router);
    add_sync_routes(router);
    add_broadcasts_routes(router);
    add_broadcasts_watch_routes(router);
}

} // namespace cloud
