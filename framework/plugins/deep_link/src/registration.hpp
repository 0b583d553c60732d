// The desktop's record of which program opens a URL scheme: a desktop entry and the user's
// mimeapps.list.
#pragma once

#include "fw/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plugins::deep_link {

struct Registration {
    std::filesystem::path applications; // $XDG_DATA_HOME/applications
    std::filesystem::path mimeapps;     // $XDG_CONFIG_HOME/mimeapps.list
    std::string entry;                  // "velmora.desktop"
    std::filesystem::path executable;
    std::string name; // the entry's Name=
    // File types the program opens besides its schemes; listed in the entry so file managers
    // offer it in "Open with", never made the default.
    std::vector<std::string> media_types{};

    // For the running executable and the user's XDG folders.
    static Result<Registration> for_this_program(std::string name);

    Result<bool> is_registered(std::string_view scheme) const;
    // Both do nothing when the files already say so.
    Result<void> add(std::string_view scheme) const;
    Result<void> remove(std::string_view scheme) const;
};

// The entry of another program shipped beside this one (`executable` in the same folder), in
// the same applications folder: hidden from menus, offered for `mime_types`. Written when changed.
Result<void> write_companion(const std::string& entry, const std::string& name,
                             const std::filesystem::path& executable,
                             const std::vector<std::string>& mime_types);

// The pieces, on text.
std::string exec_line(const std::filesystem::path& executable);
std::string desktop_entry(const std::string& name, const std::filesystem::path& executable,
                          const std::vector<std::string>& mime_types, bool no_display = false);
std::vector<std::string> mime_types_of(std::string_view entry_text);
std::optional<std::string> default_for(std::string_view mimeapps, std::string_view mime);
std::string with_default(std::string_view mimeapps, std::string_view mime, std::string_view entry);
// "Open with" offers: `entry` added to the type's list in [Added Associations], nothing else changed.
bool is_associated(std::string_view mimeapps, std::string_view mime, std::string_view entry);
std::string with_association(std::string_view mimeapps, std::string_view mime,
                             std::string_view entry);
std::string without_default(std::string_view mimeapps, std::string_view mime,
                            std::string_view entry);

} // namespace fw::plugins::deep_link
