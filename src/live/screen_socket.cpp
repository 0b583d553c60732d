/*
 * Picks a place for the encoder's listening socket and cleans it up afterwards. The cache folder
 * serves while the path is short enough; beyond that comes the user's runtime folder and, last, a
 * fresh temporary folder. Removal works from the path alone and knows the temporary folder by its
 * prefix and parent, so both sides must keep using the same prefix.
 */
#include "live/screen_socket.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::live {
namespace {

namespace fs = std::filesystem;

constexpr const char* private_prefix = "velmora-live-";

// lstat doesn't follow a symbolic link, so a link to a folder fails the S_ISDIR test. Mode 0700
// passes; 0750 & 077 leaves 050 and fails.
bool private_folder(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::string socket_name(std::uint32_t session) {
    return "velmora-live-" + std::to_string(::getpid()) + "-" + std::to_string(session) + ".sock";
}

fs::path private_runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir || !fs::path(dir).is_absolute() || !private_folder(dir))
        return {};
    return dir;
}

fw::Result<fs::path> screen_socket_path(const fs::path& cache, const fs::path& runtime,
                                        std::uint32_t session) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec)
        return fw::fail(ec.message());
    fs::path path = cache / socket_name(session);
    // With a 24-byte name, a 75-byte cache path gives 75 + 1 + 24 = 100 and already counts as too
    // long.
    if (path.native().size() >= socket_path_limit) {
        // The temporary folder is shared by every user here: another could hold the name or
        // listen there, so the socket goes where only this user can reach.
        if (!runtime.empty() && private_folder(runtime)) {
            path = runtime / socket_name(session);
        } else {
            std::string tmpl =
                (fs::temp_directory_path(ec) / (std::string(private_prefix) + "XXXXXX")).string();
            if (ec)
                return fw::fail(ec.message());
            if (!::mkdtemp(tmpl.data()))
                return fw::fail(std::strerror(errno));
            path = fs::path(tmpl) / socket_name(session);
        }
    }
    // A leftover file at this path would make binding a socket there fail.
    fs::remove(path, ec);
    return path;
}

void remove_screen_socket(const fs::path& socket) {
    std::error_code ec;
    fs::remove(socket, ec);
    // A folder made for this socket alone goes with it.
    const fs::path dir = socket.parent_path();
    if (dir.filename().string().starts_with(private_prefix) &&
        dir.parent_path() == fs::temp_directory_path(ec))
        fs::remove(dir, ec);
}

} // namespace velmora::live
