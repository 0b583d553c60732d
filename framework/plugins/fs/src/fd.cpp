/*
 * Loops over read and write that hide partial transfers and interrupted calls from the commands.
 * Failures come back as error numbers rather than through errno, so a later call can't overwrite
 * them. The descriptor stays the caller's to close.
 */
#include "fd.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::fs {

std::string errno_text(int err) {
    return std::strerror(err);
}

int write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int read_up_to(int fd, std::size_t max, Bytes& out) {
    const std::size_t start = out.size();
    // Grown to the full `max` first so read can fill it in place, then cut back to what arrived,
    // on failure too. Bytes already in `out` are kept.
    out.resize(start + max);
    std::size_t filled = 0;
    while (filled < max) {
        ssize_t n = ::read(fd, out.data() + start + filled, max - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            out.resize(start + filled);
            return err;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(start + filled);
    return 0;
}

int read_to_end(int fd, Bytes& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    // The size is a hint: a file that grows meanwhile is read to its new end.
    std::size_t chunk = 1 << 20;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        const std::size_t before = out.size();
        // The spare byte reserved above lets one pass notice the end: a 10-byte file with room for
        // 11 returns 10, which is short, so the loop stops. If the file grew and the room was
        // filled, the next pass asks for a 1 MiB chunk.
        std::size_t want = out.capacity() > before ? out.capacity() - before : chunk;
        if (int err = read_up_to(fd, want, out); err != 0)
            return err;
        if (out.size() - before < want)
            return 0;
    }
}

} // namespace fw::plugins::fs
