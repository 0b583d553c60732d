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

} // namespace

void sync_folder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

void write_all(int fd, const char* data, std::size_t size, const std::string& what) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(what + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
}

Objects::Writer::Writer(const Objects& objects) : id_(crypto::random_id()) {
    path_ = *objects.path_of(id_);
    fs::create_directories(fs::path(path_).parent_path());
    part_ = path_ + ".part";
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd_ < 0)
        throw std::runtime_error("Couldn't store an object: " + std::string(std::strerror(errno)));
}

Objects::Writer::~Writer() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(part_.c_str());
    }
}

void Objects::Writer::write(const char* data, std::size_t size) {
    write_all(fd_, data, size, "Couldn't store an object");
}

void Objects::Writer::append_file(const std::string& path) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw std::runtime_error("Couldn't read " + path + ": " + std::strerror(errno));
    bool kernel_copy = true;
    for (;;) {
        if (kernel_copy) {
            ssize_t n = ::copy_file_range(in.fd, nullptr, fd_, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
                throw std::runtime_error("Couldn't store an object: " +
                                         std::string(std::strerror(errno)));
            kernel_copy = false; // another file system: copy through this process
        }
        char buffer[1 << 16];
        ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("Couldn't read " + path + ": " + std::strerror(errno));
        if (n == 0)
            return;
        write(buffer, static_cast<std::size_t>(n));
    }
}

std::string Objects::Writer::commit() {
    if (::fsync(fd_) != 0)
        throw std::runtime_error("Couldn't store an object: " + std::string(std::strerror(errno)));
    ::close(fd_);
    fd_ = -1;
    std::error_code error;
    fs::rename(part_, path_, error);
    if (error) {
        ::unlink(part_.c_str());
        throw std::runtime_error("Couldn't store an object: " + error.message());
    }
    sync_folder(fs::path(path_).parent_path());
    return id_;
}

Objects::Objects(std::string folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
}

std::optional<std::string> Objects::path_of(const std::string& id) const {
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return folder_ + "/" + id.substr(0, 2) + "/" + id;
}

std::string Objects::put(const std::string& bytes) {
    Writer writer(*this);
    writer.write(bytes.data(), bytes.size());
    return writer.commit();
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
