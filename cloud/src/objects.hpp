#pragma once
// Stored objects (pictures, uploads) in a folder, each under an id the service makes, never under
// a name a client chose. Written to a ".part" file, synced, then renamed into place, so a reader
// in any process sharing the folder sees a whole object or none.

#include <optional>
#include <string>

namespace cloud {

class Objects {
  public:
    explicit Objects(std::string folder);
    // Stores `bytes` and answers the new object's id.
    std::string put(const std::string& bytes);
    std::optional<std::string> get(const std::string& id) const;
    void remove(const std::string& id);
    const std::string& folder() const { return folder_; }

  private:
    std::optional<std::string> path_of(const std::string& id) const;
    std::string folder_;
};

} // namespace cloud
