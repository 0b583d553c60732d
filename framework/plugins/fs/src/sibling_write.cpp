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
    Sibling(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~Sibling() {
        if (!placed_)
            ::unlinkat(folder_, name_.c_str(), 0);
    }
    Sibling(const Sibling&) = delete;
    Sibling& operator=(const Sibling&) = delete;
    const std::string& name() const { return name_; }
    void placed() { placed_ = true; }

  private:
    int folder_;
    std::string name_;
    bool placed_ = false;
};

} // namespace

int write_through_sibling(const std::filesystem::path& target, const SiblingWrite& how,
                          const std::function<int(int fd)>& fill) {
    // Everything happens inside the folder opened once, following no symlink on the way, so a
    // folder swapped for a link meanwhile can't send the write elsewhere.
    auto [folder, name] = open_parent_no_follow(target);
    if (!folder.valid())
        return errno;
    struct stat existing {};
    bool exists = ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (!exists && !how.create)
        return ENOENT;
    if (exists && S_ISLNK(existing.st_mode))
        return ELOOP;
    if (exists && S_ISDIR(existing.st_mode))
        return EISDIR;
    // Writing over a file is allowed only where writing into it would be.
    if (exists && ::faccessat(folder.get(), name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;

    Fd fd;
    std::optional<Sibling> sibling;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        auto candidate = sibling_name(name);
        fd = Fd(::openat(folder.get(), candidate.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid())
            sibling.emplace(folder.get(), std::move(candidate));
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
    if (::renameat(folder.get(), sibling->name().c_str(), folder.get(), name.c_str()) != 0)
        return errno;
    sibling->placed();
    // The rename's durability; the content is already safe.
    if (Fd sync(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); sync.valid())
        ::fsync(sync.get());
    return 0;
}

} // namespace fw::plugins::fs
