#include "fw/plugins/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace fw::plugins::updater {

namespace fs = std::filesystem;

Result<std::vector<fs::path>> unpack(std::span<const std::uint8_t> bytes, const fs::path& dir) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail("The update isn't a readable archive.");

    // Everything is unpacked beside its final place first; only a whole archive is moved in.
    std::vector<std::pair<fs::path, fs::path>> staged;
    auto discard = [&] {
        std::error_code ec;
        for (auto& [tmp, _] : staged)
            fs::remove(tmp, ec);
    };
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const fs::path name = fs::path(archive_entry_pathname(entry)).lexically_normal();
        if (name.empty() || name.is_absolute() || *name.begin() == "..") {
            discard();
            return fail("The update's archive names a file outside the program's folder.");
        }
        if (archive_entry_filetype(entry) == AE_IFDIR)
            continue;
        if (archive_entry_filetype(entry) != AE_IFREG) {
            discard();
            return fail("The update's archive holds something that isn't a file.");
        }
        const fs::path target = dir / name;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        const fs::path tmp = target.string() + ".update-tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            const void* block;
            size_t size;
            la_int64_t offset;
            while (archive_read_data_block(a.get(), &block, &size, &offset) == ARCHIVE_OK)
                out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
            if (!out) {
                staged.emplace_back(tmp, target);
                discard();
                return fail("Couldn't write the update into " + dir.string() + ".");
            }
        }
        ::chmod(tmp.c_str(), archive_entry_perm(entry) & 0755);
        staged.emplace_back(tmp, target);
    }
    if (r != ARCHIVE_EOF) {
        discard();
        return fail("The update's archive is damaged.");
    }
    std::vector<fs::path> placed;
    for (auto& [tmp, target] : staged) {
        std::error_code ec;
        fs::rename(tmp, target, ec);
        if (ec) {
            discard();
            return fail("Couldn't put the update in place: " + ec.message());
        }
        placed.push_back(target);
    }
    return placed;
}

} // namespace fw::plugins::updater
