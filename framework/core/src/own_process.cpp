/*
 * Reads the program's own arguments and executable path from /proc. If the argument file can't be
 * opened, the list is empty; a failed link read is returned as an error.
 */
#include "fw/own_process.hpp"

#include <fstream>
#include <iterator>

namespace fw {

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    for (std::size_t at = 0; at < all.size();) {
        // Each argument ends with a zero byte, and empty ones are kept: "a\0\0b\0" gives "a", ""
        // and "b".
        auto end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

Result<std::filesystem::path> own_executable() {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return fail("couldn't find the running executable: " + ec.message());
    // The kernel marks a file replaced on disk; the path itself is what counts.
    constexpr std::string_view deleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app".
    if (exe.ends_with(deleted))
        exe.resize(exe.size() - deleted.size());
    return std::filesystem::path(exe);
}

} // namespace fw
