/*
 * Walks a folder tree, following directory links, and gathers its regular files and folders into
 * sorted lists. A root that is not a folder, or a walk that fails, ends the scan with a text in
 * `error`.
 */
#include "dist_scan.hpp"

#include <algorithm>
#include <system_error>

namespace fw::embed {

namespace fs = std::filesystem;

DistScan scan_dist(const fs::path& root) {
    DistScan scan;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        scan.error = "not a folder: " + root.string();
        return scan;
    }
    scan.folders.push_back(root);
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (entry.is_directory(ec)) {
            scan.folders.push_back(entry.path());
        } else if (entry.is_regular_file(ec)) {
            // With root `dist`, the file `dist/assets/app.css` gets the key `/assets/app.css`.
            scan.files.push_back(
                {"/" + entry.path().lexically_relative(root).generic_string(), entry.path()});
        }
    }
    if (ec) {
        scan.error = "cannot list " + root.string() + ": " + ec.message();
        return scan;
    }
    // Directory iteration has no specified order, so sorting is what makes equal trees give equal
    // scans.
    std::sort(scan.files.begin(), scan.files.end(),
              [](const DistFile& a, const DistFile& b) { return a.key < b.key; });
    std::sort(scan.folders.begin(), scan.folders.end());
    return scan;
}

} // namespace fw::embed
