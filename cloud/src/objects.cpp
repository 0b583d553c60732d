#include "objects.hpp"

#include "crypto.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace cloud {
namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd;
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

} // namespace

Objects::Objects(std::string folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
}

std::optional<std::string> Objects::path_of(const std::string& id) const {
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return folder_ + "/" + id.substr(0, 2) + "/" + id;
}

std::string Objects::put(const std::string& bytes) {
    std::string id = crypto::random_id();
    fs::path final_path = *path_of(id);
    fs::create_directories(final_path.parent_path());
    fs::path part = final_path;
    part += ".part";
    {
        Fd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
        if (file.fd < 0)
            throw std::runtime_error("Couldn't store an object: " +
                                     std::string(std::strerror(errno)));
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                std::string why = std::strerror(errno);
                ::unlink(part.c_str());
                throw std::runtime_error("Couldn't store an object: " + why);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(file.fd) != 0) {
            ::unlink(part.c_str());
            throw std::runtime_error("Couldn't store an object: " +
                                     std::string(std::strerror(errno)));
        }
    }
    fs::rename(part, final_path);
    sync_folder(final_path.parent_path());
    return id;
}

std::optional<std::string> Objects::get(const std::string& id) const {
    auto path = path_of(id);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Objects::remove(const std::string& id) {
    if (auto path = path_of(id)) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

} // namespace cloud
