#include "sibling_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::fs {

namespace {

// A name no one else uses: hidden (so listings skip it), then the file's name and a random tag.
std::string sibling_name(const std::string& name) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 8; ++i)
        tag.push_back(digits[random() % (sizeof digits - 1)]);
    // Names are at most 255 bytes; keep room for the dot, the tag and the suffix.
    return "." + name.substr(0, 200) + "." + tag + ".tmp";
}

// Removes the sibling unless it was renamed into place.
class Sibling {
  public:
    explicit Sibling(std::filesystem::path path) : path_(std::move(path)) {}
    ~Sibling() {
        if (!placed_)
            ::unlink(path_.c_str());
    }
    Sibling(const Sibling&) = delete;
    Sibling& operator=(const Sibling&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void placed() { placed_ = true; }

  private:
    std::filesystem::path path_;
    bool placed_ = false;
};

void sync_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get()); // the rename's durability; the content is already safe
}

} // namespace

int write_through_sibling(const std::filesystem::path& target, const SiblingWrite& how,
                          const std::function<int(int fd)>& fill) {
    struct stat existing {};
    bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (!exists && !how.create)
        return ENOENT;
    if (exists && S_ISDIR(existing.st_mode))
        return EISDIR;
    // Writing over a file is allowed only where writing into it would be.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return errno;

    const auto folder = target.parent_path();
    Fd fd;
    std::optional<Sibling> sibling;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        auto path = folder / sibling_name(target.filename().string());
        fd = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid())
            sibling.emplace(std::move(path));
        else if (errno != EEXIST)
            return errno;
    }
    if (!fd.valid())
        return EEXIST;

    unsigned mode = exists ? (existing.st_mode & 07777) : how.mode.value_or(0);
    if ((exists || how.mode) && ::fchmod(fd.get(), mode) != 0)
        return errno;
    if (int err = fill(fd.get()); err != 0)
        return err;
    if (::fsync(fd.get()) != 0)
        return errno;
    fd.reset();
    if (::rename(sibling->path().c_str(), target.c_str()) != 0)
        return errno;
    sibling->placed();
    sync_folder(folder);
    return 0;
}

} // namespace fw::plugins::fs
