// How velmora-share names its copies in the shared folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora::share {

// The name a file gets from its own name: its stem with "/" made "-" and dots and spaces trimmed
// from both ends ("Shared" when nothing is left), and its own extension, else one for its media
// type. `taken` says whether a name is in use; then "stem 2.ext", "stem 3.ext", … are tried.
std::string copy_name(std::string_view file_name, std::string_view mime_type,
                      const std::function<bool(const std::string&)>& taken, int first = 1);

// The usual extension of a media type ("image/jpeg" → "jpeg"), empty when not known.
std::string extension_for(std::string_view mime_type);

// Which kind of file velmora takes: "video", "audio" or "image" from its media type; empty for
// anything else.
std::string media_kind(std::string_view mime_type);

} // namespace velmora::share
