/*
 * Stores byte strings as files named by random ids, so that a crash leaves a whole object or a
 * leftover that can be recognised. A Writer fills a locked ".part" file beside the final place,
 * syncs it and renames it. After a crash, recover walks the folder, tells dead writers from live
 * ones by the lock, and asks its callback whether to finish or delete what they left. PartFile
 * offers a similar locked file and rename for paths its callers choose.
 */
#include "objects.hpp"

#include "crypto.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloud {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out of a scope. Copying is barred because a second owner
// would close the same number again, perhaps after it had been given to another file.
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

// A rename survives a power cut only once its folder is synced too. This is best effort: a folder
// that can't be opened or synced is passed over silently.
void sync_folder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

std::optional<std::string> file_bytes(const std::string& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        return std::nullopt;
    // The size is taken once, up front: bytes appended later aren't read, and a file that shrank
    // gives a shorter string through the resize below.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // shorter than it was a moment ago
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void write_all(int fd, const char* data, std::size_t size, const std::string& what) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk; otherwise the loop
        // could spin without progress.
        if (n <= 0)
            throw std::runtime_error(what + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
}

// Creates the file and never opens an existing one. The lock lasts until the descriptor is closed,
// which the kernel also does when the process dies, and Objects::recover relies on that. On
// failure it returns -1 with errno set.
int open_locked_part(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        // close and unlink may change errno, so the lock's own error is put back for the caller.
        errno = error;
        return -1;
    }
    return fd;
}

std::string work_name(const std::string& folder, std::int64_t n) {
    fs::create_directories(folder);
    return folder + "/" + std::to_string(n) + "." + crypto::random_id() + ".part";
}

PartFile::PartFile(std::string path) : path_(std::move(path)) {
    fd_ = open_locked_part(path_);
    if (fd_ < 0)
        error_ = errno;
}

PartFile::~PartFile() {
    if (fd_ >= 0)
        ::close(fd_);
    // With error_ set, the path may belong to another writer, so it is left alone; once placed,
    // the file lives under its target name.
    if (!placed_ && error_ == 0)
        ::unlink(path_.c_str());
}

void PartFile::write(const char* data, std::size_t size, const std::string& what) {
    write_all(fd_, data, size, what);
    written_ += static_cast<std::int64_t>(size);
}

// A failed sync throws, but a failed rename is returned, and the destructor then removes the part.
// The descriptor is closed either way, so nothing can be written after this.
std::error_code PartFile::place(const std::string& target, bool sync, const std::string& what) {
    if (sync && ::fsync(fd_) != 0)
        throw std::runtime_error(what + ": " + std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
    std::error_code renamed;
    fs::rename(path_, target, renamed);
    placed_ = !renamed;
    return renamed;
}

Objects::Writer::Writer(const Objects& objects) : id_(crypto::random_id()) {
    // Dereferenced unchecked: this relies on random_id giving the 32 lower-case hex digits that
    // path_of demands.
    path_ = *objects.path_of(id_);
    fs::create_directories(fs::path(path_).parent_path());
    part_ = path_ + ".part";
    fd_ = open_locked_part(part_);
    if (fd_ < 0)
        throw std::runtime_error("Couldn't store an object: " + std::string(std::strerror(errno)));
}

Objects::Writer::~Writer() {
    // commit sets fd_ to -1 when it succeeds, so an open descriptor here means the object was
    // abandoned.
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
            // Null offsets make the kernel use and advance the descriptors' own positions, so the
            // read and write fallback carries on exactly where this stopped.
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

// May be called ahead of commit, which then skips it, but only after the last write, since synced_
// is never reset. Syncing the folder keeps the part's name, so recover can find it after a crash.
void Objects::Writer::sync() {
    if (::fsync(fd_) != 0)
        throw std::runtime_error("Couldn't store an object: " + std::string(std::strerror(errno)));
    sync_folder(fs::path(path_).parent_path());
    synced_ = true;
}

std::string Objects::Writer::commit() {
    if (!synced_)
        sync();
    // Renamed while still open and locked, so recovery elsewhere never takes it half-way.
    std::error_code error;
    fs::rename(part_, path_, error);
    if (error)
        throw std::runtime_error("Couldn't store an object: " + error.message());
    ::close(fd_);
    fd_ = -1;
    // The earlier sync covered the part's name; this one makes the rename last.
    sync_folder(fs::path(path_).parent_path());
    return id_;
}

Objects::Objects(std::string folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
}

// Accepting only lower-case hex keeps "/" and ".." out of the path. The first two digits pick the
// subfolder, so an id starting "ab12" lies in "ab".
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

void Objects::recover(const std::function<bool(const std::string& id)>& recorded) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code ignored;
        if (path.extension() != ".part" || !it->is_regular_file(ignored))
            continue;
        Fd part(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (part.fd < 0 || ::flock(part.fd, LOCK_EX | LOCK_NB) != 0)
            continue; // gone meanwhile, or its writer is alive
        std::string id = path.stem().string();
        auto final_path = path_of(id);
        // Finished only if the name is a valid id, the file lies in that id's own subfolder and
        // the callback knows the id; any other leftover is deleted.
        if (final_path &&
            fs::path(*final_path).lexically_normal() ==
                (path.parent_path() / id).lexically_normal() &&
            recorded(id)) {
            fs::rename(path, *final_path, ignored);
            sync_folder(path.parent_path());
        } else {
            fs::remove(path, ignored);
        }
    }
}

// False only when a file may still be there. A malformed id or a missing file counts as removed,
// so repeating a removal does no harm.
bool Objects::remove(const std::string& id) {
    auto path = path_of(id);
    if (!path)
        return true;
    std::error_code error;
    fs::remove(*path, error);
    return !error || error == std::errc::no_such_file_or_directory;
}

} // namespace cloud
