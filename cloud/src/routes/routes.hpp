/*
 * Declares the functions that each put one group's routes on a Router, and add_all_routes, the
 * single entry point that runs them. They share nothing but the router passed by reference.
 */
#pragma once
// The route groups, one file each. To add a group: write routes/<group>.cpp with
// `void add_<group>_routes(Router&)`, declare it here and call it in add_all_routes().

#include "http/router.hpp"

namespace cloud {

// The router is filled in place and stays the caller's; there is no result to check.
void add_all_routes(Router& router);

void add_health_routes(Router& router);
void add_email_auth_routes(Router& router);
void add_two_factor_routes(Router& router);
void add_email_code_routes(Router& router);
void add_account_routes(Router& router);
void add_me_routes(Router& router);
void add_signup_routes(Router& router);
void add_social_routes(Router& router);
void add_admin_routes(Router& router);
void add_admin_users_routes(Router& router);
void add_admin_safety_routes(Router& router);
void add_admin_relay_routes(Router& router);
void add_crash_reports_routes(Router& router);
void add_updates_routes(Router& router);
void add_models_routes(Router& router);
void add_objects_routes(Router& router);
void add_orgs_routes(Router& router);
void add_library_routes(Router& router);
void add_library_talk_routes(Router& router);
void add_library_mine_routes(Router& router);
void add_library_shelves_routes(Router& router);
void add_library_live_routes(Router& router);
void add_org_files_routes(Router& router);
void add_org_domains_routes(Router& router);
void add_uploads_routes(Router& router);
void add_links_routes(Router& router);
void add_links_access_routes(Router& router);
void add_links_passes_routes(Router& router);
void add_links_comments_routes(Router& router);
void add_links_views_routes(Router& router);
void add_links_answers_routes(Router& router);
void add_links_stats_routes(Router& router);
void add_script_links_routes(Router& router);
// Called by add_script_links_routes and not by add_all_routes, because both groups serve paths
// under /v1/script-links.
void add_script_links_comments_routes(Router& router);
// Adds only the two POST routes for opening a room and asking for ICE servers. A socket's address
// is judged by relay::is_relay_path and relay::admit instead.
void add_relay_routes(Router& router);
void add_sync_routes(Router& router);
void add_broadcasts_routes(Router& router);
void add_broadcasts_watch_routes(Router& router);

} // namespace cloud
