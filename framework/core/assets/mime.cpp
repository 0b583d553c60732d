/*
 * Chooses a content type from the last extension in a path by a linear search through a small
 * table, with a generic binary type as the fallback.
 */
#include "fw/assets/mime.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace fw::assets {

namespace {

// Keys are written without the dot. The stated length must match the rows: a larger one would
// leave an empty key, and a name ending in "." would then get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

// Unequal lengths never match, which keeps "woff" apart from "woff2". The casts are needed because
// tolower is undefined for most negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::string_view mime_type(std::string_view path) {
    // Folders are cut off first, so a dot in a folder name is not mistaken for the start of an
    // extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1);
        for (const auto& [known, type] : kTypes) {
            if (equal_ignoring_case(ext, known)) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

} // namespace fw::assets
