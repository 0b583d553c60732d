/*
 * Streams a file through OpenSSL's SHA-256 and counts its bytes on the way, so the size and the
 * hash describe the same read. The file descriptor and the digest context are both released by
 * their owners on every return.
 */
#include "file_digest/file_digest.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::file_digest {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

fw::Result<Digest> sha256_of(const std::filesystem::path& file) {
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        return fw::fail("Couldn't open the file to check it: " + std::string(std::strerror(errno)) + ".");
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return fw::fail("Couldn't check the file.");
    // On the heap, since 4 MiB could take up most or all of a thread's stack.
    std::vector<unsigned char> buffer(4 * 1024 * 1024);
    Digest out;
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal that interrupts the read before any data arrives isn't a failure; the same
            // read is tried again.
            if (errno == EINTR)
                continue;
            return fw::fail("Couldn't read the file to check it: " + std::string(std::strerror(errno)) + ".");
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
        out.size += static_cast<std::uint64_t>(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char hex[] = "0123456789abcdef";
    out.sha256.reserve(length * 2);
    // Each byte gives two characters, high half first: 0xa3 becomes "a3". SHA-256's 32 bytes make
    // 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out.sha256 += hex[digest[i] >> 4];
        out.sha256 += hex[digest[i] & 15];
    }
    return out;
}

} // namespace velmora::file_digest
