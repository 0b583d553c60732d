#pragma once

#include <string_view>

namespace fw::assets {

// The Content-Type for a file by its extension (case-insensitive); text types carry
// "; charset=utf-8", unknown ones are "application/octet-stream".
std::string_view mime_type(std::string_view path);

} // namespace fw::assets
