/*
 * Describes the inputs as text, one line each, from sizes and modification times, so no file
 * content has to be read.
 */
#include "fingerprint.hpp"

#include <system_error>

namespace fw::embed {

namespace fs = std::filesystem;

namespace {

std::string stamp_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const auto time = fs::last_write_time(path, ec);
    if (ec) {
        return "?";
    }
    return std::to_string(size) + ' ' + std::to_string(time.time_since_epoch().count());
}

} // namespace

std::string inputs_fingerprint(const std::string& arguments, const DistScan& scan) {
    // A rebuilt generator may write different outputs from the same files.
    std::string out = "generator " + stamp_of("/proc/self/exe") + '\n';
    out += "arguments " + arguments + '\n';
    // The files come sorted by key, so an unchanged tree repeats the same lines, while an added,
    // removed or renamed file alters them.
    for (const DistFile& file : scan.files) {
        out += file.key + '\t' + stamp_of(file.path) + '\n';
    }
    return out;
}

} // namespace fw::embed
