/*
 * Collects the ids of the stored objects behind share links by reading each live link's manifest
 * and looking up the media keys it names. linked_in_org() gathers an organization's links and
 * hands them to linked_object_ids(), which does the work. Nothing is written.
 */
#include "routes/linked_objects.hpp"

#include "objects_store.hpp"

namespace cloud {

std::set<std::string> linked_object_ids(Service& s, const std::vector<Link>& links) {
    std::set<std::string> ids;
    ObjectsStore objects(s.database(), s.objects());
    for (const auto& link : links) {
        if (link.revoked_at)
            continue;
        auto manifest = objects.find_object(link.manifest_object_id);
        if (!manifest)
            continue;
        // Added before the manifest is parsed, so one that is too large or unreadable still
        // counts, only without its media.
        ids.insert(manifest->id);
        // Manifests are small; anything past a few megabytes isn't one.
        auto text = manifest->size <= 8 * 1024 * 1024 ? s.objects().get(manifest->id) : std::nullopt;
        json parsed = text ? parse_json(*text) : json();
        if (!parsed.is_object() || !parsed.contains("media") || !parsed["media"].is_array())
            continue;
        // Keys are looked up under the manifest's own user and organization. Those that match
        // nothing are skipped.
        for (const auto& key : parsed["media"])
            if (key.is_string())
                if (auto media = objects.find_object_by_key(manifest->user_id, manifest->org_id,
                                                            key.get<std::string>()))
                    ids.insert(media->id);
    }
    return ids;
}

std::set<std::string> linked_in_org(Service& s, const std::string& org_id) {
    std::vector<Link> links;
    LinksStore store(s.database());
    // Revoked links come along too; linked_object_ids() drops them.
    for (const auto& r : s.database().query("SELECT token FROM links WHERE org_id = $1", {org_id}))
        if (auto link = store.find(r.text("token")))
            links.push_back(*link);
    return linked_object_ids(s, links);
}

} // namespace cloud
