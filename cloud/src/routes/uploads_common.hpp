#pragma once
// What other route groups use of uploads in parts: making an upload and its answer, and turning a
// one-part upload whose part arrived into a stored object.

#include "objects_store.hpp"
#include "service.hpp"
#include "uploads_store.hpp"

#include <optional>

namespace cloud {

// The body's "contentType" (application/octet-stream when there is none); refuses (400
// bad_content_type) one that is too long or holds what a header can't carry.
std::string content_type_field(const json& body);
// Gives `upload` (its user, organization, key, size, type and original filled in) an id and its
// parts (near `wish` bytes each when asked), records it, and answers what the caller sends its
// bytes with: {id, key, partCount, partSize, parts}.
json start_upload(Context& ctx, Upload& upload, std::optional<std::int64_t> wish = std::nullopt);
// The address a part is sent to.
std::string part_url(Context& ctx, const Upload& upload, std::int64_t part);
// A one-part upload whose part has arrived, completed into an object of its own (the upload's
// record goes in the same step); none when the part isn't there (or another call won).
std::optional<StoredObject> complete_single_part(Service& service, const Upload& upload);
// Drops uploads left unfinished for a day.
void sweep_abandoned_uploads(Service& service);

} // namespace cloud
