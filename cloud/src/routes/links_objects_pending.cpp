// Stand-in until stored objects land: no object is found.
#include "routes/links_common.hpp"

namespace cloud {

// Gives nullopt for every id, the same answer the declared lookup gives for an unknown object, so
// callers follow their ordinary not-found path.
std::optional<LinkObject> link_object(Service&, const std::string&) {
    return std::nullopt;
}

std::optional<LinkObject> link_object_by_key(Service&, const std::string&, const std::string&,
                                             const std::string&) {
    return std::nullopt;
}

std::optional<std::string> link_object_text(Service&, const LinkObject&) {
    return std::nullopt;
}

// Always throws, so nothing after a call to it runs.
void serve_link_object(Context&, const LinkObject&) {
    throw ApiError(404, "not_found", "There's nothing at that address.");
}

} // namespace cloud
