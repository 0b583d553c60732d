/*
 * Sends a whole buffer over a socket, going on after partial sends and interruptions.
 */
#include "fw/unique_fd.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace fw {

bool send_all(int socket, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace fw
