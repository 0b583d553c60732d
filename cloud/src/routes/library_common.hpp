#pragma once
// What the Library's route files share.

#include "library_store.hpp"
#include "routes/orgs_common.hpp"

namespace cloud {

// Whether the organization's Library takes comments at all (its admins' switch).
bool comments_allowed(Service& service, const std::string& org_id);
// The item named in the path ({itemId}) in the caller's organization; 404 otherwise.
LibraryItem path_item(Context& ctx, const OrgAccess& access);
// Whether the caller may publish in the Library: not a viewer, sharing on, and a member when the
// admins let members publish.
bool can_publish(Service& service, const OrgAccess& access);
// The caller's access to the organization in the path, refused (403) unless they may publish there
// now and their sharing is on.
OrgAccess publisher_access(Context& ctx);
// The item as pages show it.
json item_json(const LibraryEntry& entry);
// The item as the caller sees it now; 404 when it isn't in the Library.
json fresh_item_json(Service& service, const OrgAccess& access, const std::string& id);
// The body's "categoryId": none, or a category of the organization (404 otherwise).
std::optional<std::string> checked_category(Context& ctx, const OrgAccess& access,
                                            const json& body);
// The body's "title" and "description", when given, checked and trimmed.
void fill_texts(LibraryItem& item, const json& body);
// The body's "collectionIds": collections of the organization the caller may change (404 for one
// that isn't there, 403 for another's), checked before anything is saved.
std::vector<std::string> checked_collections(Context& ctx, const OrgAccess& access, const json& body);
// Puts the item in those collections; with `only_these`, also takes it out of the others the
// caller may change.
void place_in_collections(Context& ctx, const OrgAccess& access, const std::string& item_id,
                          const std::vector<std::string>& collection_ids, bool only_these);
// The collections that hold the item.
json item_collections_json(Service& service, const std::string& item_id);

} // namespace cloud
