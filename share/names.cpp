/*
 * Turns a shared file's own name and media type into a free name for its copy. The name is split
 * at its last dot, the stem is cleaned, an extension is settled, and numbers are then tried until
 * the caller's check reports a free name. Nothing here touches the disk, so a name found free can
 * still be lost before it is used.
 */
#include "names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velmora::share {
namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of UTF-8 names can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The extension after the last dot of a name, when the dot is neither first nor last.
std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    // ".png" and "clip." therefore count as having no extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

} // namespace

std::string extension_for(std::string_view mime_type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> table = {{
        {"image/jpeg", "jpeg"},       {"image/png", "png"},         {"image/gif", "gif"},
        {"image/tiff", "tiff"},       {"image/bmp", "bmp"},         {"image/webp", "webp"},
        {"image/avif", "avif"},       {"image/heic", "heic"},       {"image/heif", "heif"},
        {"video/mp4", "mp4"},         {"video/quicktime", "mov"},   {"video/x-m4v", "m4v"},
        {"video/x-matroska", "mkv"},  {"video/webm", "webm"},       {"audio/mpeg", "mp3"},
        {"audio/mp4", "m4a"},         {"audio/x-m4a", "m4a"},       {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},       {"audio/aac", "aac"},         {"audio/ogg", "ogg"},
        {"audio/opus", "opus"},
    }};
    const std::string type = lower(std::string(mime_type));
    // Only whole types match, so one with parameters after it finds nothing.
    for (const auto& [t, ext] : table)
        if (t == type)
            return std::string(ext);
    return {};
}

std::string media_kind(std::string_view mime_type) {
    const std::string type = lower(std::string(mime_type));
    // The slash keeps a type such as "videos/x" out. Subtypes missing from the extension table
    // still pass, and their copies may end up without an extension.
    for (std::string_view kind : {"video", "audio", "image"})
        if (type.starts_with(std::string(kind) + "/"))
            return std::string(kind);
    return {};
}

std::string copy_name(std::string_view file_name, std::string_view mime_type,
                      const std::function<bool(const std::string&)>& taken, int first) {
    const std::string_view own_ext = extension_of(file_name);
    std::string base(own_ext.empty() ? file_name
                                     : file_name.substr(0, file_name.size() - own_ext.size() - 1));
    std::replace(base.begin(), base.end(), '/', '-');
    const auto start = base.find_first_not_of(". ");
    base = start == std::string::npos ? std::string() : base.substr(start);
    // On an empty base, npos + 1 wraps to 0 and nothing is erased.
    base.erase(base.find_last_not_of(". ") + 1);
    if (base.empty())
        base = "Shared";

    std::string ext = own_ext.empty() ? extension_for(mime_type) : std::string(own_ext);
    if (!ext.empty()) {
        // A base that already ends in the extension doesn't get it twice.
        const std::string_view base_ext = extension_of(base);
        // For "clip.mov.MOV" the stem "clip.mov" shrinks to "clip", giving "clip.MOV".
        if (!base_ext.empty() && lower(std::string(base_ext)) == lower(ext))
            base.erase(base.size() - base_ext.size() - 1);
    }
    // A `first` above 1 skips the plain name. The loop ends only when `taken` returns false.
    for (int n = std::max(first, 1);; ++n) {
        std::string name = n == 1 ? base : base + " " + std::to_string(n);
        if (!ext.empty())
            name += "." + ext;
        if (!taken(name))
            return name;
    }
}

} // namespace velmora::share
