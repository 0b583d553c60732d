// Which file paths the file commands may touch: glob patterns over the program's folders, plus
// files and folders admitted while the program runs (picked in a dialog, opened with the program).
#pragma once

#include "fw/result.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class PathScope {
  public:
    // Patterns may begin with a variable ("$APPDATA", "$APPCACHE", ...) from `variables`. "**"
    // matches any number of folder levels and "*" any run within one name; neither matches a name
    // that begins with a dot unless the pattern itself has the dot there.
    PathScope(std::vector<std::string> allow, std::vector<std::string> deny,
              std::map<std::string, std::filesystem::path> variables);

    // The canonical path when `raw` (absolute, taken literally: "%41" is three characters of a
    // name) is admitted; otherwise
    // the error "forbidden path: " followed by `raw`. A ".." component, or a symlink that leads
    // out of the admitted places, is refused.
    Result<std::filesystem::path> check(std::string_view raw) const;

    // Run-time admissions: one file, or a folder (with everything below it when recursive).
    void allow_file(const std::filesystem::path& file);
    void allow_directory(const std::filesystem::path& dir, bool recursive);

  private:
    struct Pattern;
    bool admits(const std::filesystem::path& canonical) const;
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
    mutable std::mutex mutex_;
    std::vector<std::string> runtime_;
};

} // namespace fw
