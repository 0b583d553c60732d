#pragma once
// Serves the web build: its files by path, and the entry page for every page route, with a page
// policy that admits the entry page's own inline scripts by their hashes and nothing else inline.

#include <optional>
#include <string>

namespace cloud {

struct WebFile {
    std::string body;
    std::string content_type;
    std::string policy;     // the page policy, for HTML
    bool immutable = false; // a hashed asset name: may be cached for good
};

class WebFiles {
  public:
    explicit WebFiles(std::string folder = {}) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }
    // The file for a request path; the entry page for paths that name no file and no file type.
    std::optional<WebFile> find(const std::string& path) const;

  private:
    std::optional<WebFile> load(const std::string& relative) const;
    std::string folder_;
};

// The page policy for an HTML text.
std::string page_policy(const std::string& html);

} // namespace cloud
