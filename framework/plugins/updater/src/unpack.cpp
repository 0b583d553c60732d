#include "fw/plugins/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::updater {

namespace fs = std::filesystem;

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

Archive open_archive(std::span<const std::uint8_t> bytes) {
    Archive a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return Archive(nullptr, archive_read_free);
    return a;
}

// What the archive asks for, by the relative path of each entry.
struct Plan {
    std::map<fs::path, bool> entries; // path -> is a folder
};

// The file type at `p`, not following a symlink; not_found when there is nothing.
fs::file_type type_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type();
}

// Reads every header and checks the archive against itself and against the installed tree,
// before anything is written: names outside the folder, a name given twice, a file where the
// archive or the installed program has a folder (or the other way round), anything but files and
// folders.
Result<Plan> plan_of(std::span<const std::uint8_t> bytes, const fs::path& dir) {
    auto a = open_archive(bytes);
    if (!a)
        return fail("The update isn't a readable archive.");
    Plan plan;
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char* raw = archive_entry_pathname(entry);
        fs::path name = fs::path(raw ? raw : "").lexically_normal();
        if (!name.has_filename() && name.has_parent_path())
            name = name.parent_path(); // "share/" names the folder "share"
        if (name.empty() || name == "." || name.is_absolute() || *name.begin() == "..")
            return fail("The update's archive names a file outside the program's folder.");
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return fail("The update's archive holds something that isn't a file.");
        const bool folder = type == AE_IFDIR;
        auto [it, added] = plan.entries.emplace(name, folder);
        if (!added && !(folder && it->second))
            return fail("The update's archive names " + name.string() + " twice.");
        // Every folder on the way is a folder, in the archive and on disk.
        for (fs::path up = name.parent_path(); !up.empty(); up = up.parent_path()) {
            auto [above, fresh] = plan.entries.emplace(up, true);
            if (!fresh && !above->second)
                return fail("The update's archive has both a file and a folder named " +
                            up.string() + ".");
        }
    }
    if (r != ARCHIVE_EOF)
        return fail("The update's archive is damaged.");
    for (const auto& [name, folder] : plan.entries) {
        const auto there = type_at(dir / name);
        if (there == fs::file_type::not_found)
            continue;
        const bool fits = folder ? there == fs::file_type::directory
                                 : there == fs::file_type::regular;
        if (!fits)
            return fail("The update can't replace " + name.string() +
                        ": the installed program has " +
                        (there == fs::file_type::directory ? "a folder" : "something else") +
                        " there.");
    }
    return plan;
}

std::string random_tag() {
    std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 8; ++i)
        tag.push_back(digits[random() % (sizeof digits - 1)]);
    return tag;
}

// A hidden folder inside the program's folder (so renames out of it stay on one file system),
// removed with everything in it unless kept.
class Staging {
  public:
    explicit Staging(fs::path path) : path_(std::move(path)) {}
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Writes every file of the archive below `root`; 0 or an error number.
int write_files(std::span<const std::uint8_t> bytes, const fs::path& root) {
    auto a = open_archive(bytes);
    if (!a)
        return EINVAL;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const fs::path target = root / fs::path(archive_entry_pathname(entry)).lexically_normal();
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return ec.value();
        const int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   archive_entry_perm(entry) & 0755);
        if (fd < 0)
            return errno;
        const void* block;
        size_t size;
        la_int64_t offset;
        int err = 0;
        int got;
        while (err == 0 && (got = archive_read_data_block(a.get(), &block, &size, &offset)) ==
                               ARCHIVE_OK) {
            const auto* p = static_cast<const char*>(block);
            while (size > 0) {
                const ssize_t n = ::write(fd, p, size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    err = n < 0 ? errno : EIO;
                    break;
                }
                p += n;
                size -= static_cast<std::size_t>(n);
            }
        }
        if (err == 0 && got != ARCHIVE_EOF)
            err = EIO;
        if (err == 0 && ::fsync(fd) != 0)
            err = errno;
        ::close(fd);
        if (err != 0)
            return err;
    }
    return 0;
}

} // namespace

Result<std::vector<fs::path>> unpack(std::span<const std::uint8_t> bytes, const fs::path& dir) {
    auto plan = plan_of(bytes, dir);
    if (!plan)
        return plan.error();

    // Everything is written into a staging folder first; the installed program is untouched
    // until the whole archive is on disk.
    const Staging staging(dir / (".update-" + random_tag()));
    const fs::path incoming = staging.path() / "new";
    const fs::path previous = staging.path() / "old";
    std::error_code ec;
    fs::create_directories(incoming, ec);
    fs::create_directories(previous, ec);
    if (ec)
        return fail("Couldn't write the update into " + dir.string() + ": " + ec.message());
    if (int err = write_files(bytes, incoming); err != 0)
        return fail("Couldn't write the update into " + dir.string() + ": " + std::strerror(err));

    // Each replaced file is kept (a second name, no copy) so that a failed move can be undone.
    std::vector<fs::path> made_folders, added, replaced;
    auto undo = [&] {
        std::error_code e;
        for (const auto& name : replaced)
            fs::rename(previous / name, dir / name, e);
        for (const auto& name : added)
            fs::remove(dir / name, e);
        for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it)
            fs::remove(dir / *it, e);
    };
    std::vector<fs::path> placed;
    for (const auto& [name, folder] : plan->entries) { // parents sort before their children
        std::error_code e;
        if (folder) {
            if (type_at(dir / name) == fs::file_type::not_found) {
                if (!fs::create_directory(dir / name, e) || e) {
                    undo();
                    return fail("Couldn't put the update in place: " + e.message());
                }
                made_folders.push_back(name);
            }
            continue;
        }
        const bool existed = type_at(dir / name) == fs::file_type::regular;
        if (existed) {
            fs::create_directories((previous / name).parent_path(), e);
            if (::link((dir / name).c_str(), (previous / name).c_str()) != 0) {
                const int err = errno;
                undo();
                return fail(std::string("Couldn't put the update in place: ") +
                            std::strerror(err));
            }
        }
        fs::rename(incoming / name, dir / name, e);
        if (e) {
            const std::string why = e.message();
            if (existed)
                fs::remove(previous / name, e);
            undo();
            return fail("Couldn't put the update in place: " + why);
        }
        (existed ? replaced : added).push_back(name);
        placed.push_back(dir / name);
    }
    return placed;
}

} // namespace fw::plugins::updater
