#pragma once
// Which stored objects share links read: a file a live link uses can't be deleted by accident.

#include "links_store.hpp"
#include "service.hpp"

#include <set>
#include <string>
#include <vector>

namespace cloud {

// The manifests of the links that are still on, and the media each manifest names.
std::set<std::string> linked_object_ids(Service& service, const std::vector<Link>& links);
// The objects the links kept in an organization's storage read.
std::set<std::string> linked_in_org(Service& service, const std::string& org_id);

} // namespace cloud
