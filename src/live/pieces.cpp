/*
 * Maps a broadcast's name and a sequence number to a file, and reads, deletes and lists such
 * files. The functions that take a name go through pieces_dir, so a refused name fails before the
 * disk is touched. No state is kept in memory: the folders are the record, and pieces_left
 * rebuilds the list of what remains from them.
 */
#include "live/pieces.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace velmora::live {
namespace {

namespace fs = std::filesystem;

bool broadcast_name(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    // With no dot or slash allowed, a name can't be ".." or lead out of the pieces folder. The
    // plain ranges also keep the answer independent of the locale.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

fs::path piece_path(const fs::path& dir, std::int64_t seq) {
    return dir / (std::to_string(seq) + ".ts");
}

// "<seq>.ts" exactly as `piece_path` writes it: a name that reads as a number but is spelled
// otherwise ("007.ts", "-0.ts") is not a piece, since `piece_read` of its number would look for
// another file and the uploader would ask for it for ever.
bool piece_number(const std::string& file, std::int64_t& seq) {
    if (!file.ends_with(".ts"))
        return false;
    const char* first = file.data();
    const char* last = file.data() + file.size() - 3;
    auto [end, ec] = std::from_chars(first, last, seq);
    // Parsing has to stop right at the suffix: "12a.ts" ends early at the "a" and is refused. seq
    // may have been written even when the answer is false.
    return ec == std::errc() && end == last && piece_path({}, seq).string() == file;
}

} // namespace

fw::Result<fs::path> pieces_dir(const fs::path& cache, const std::string& name) {
    if (!broadcast_name(name))
        return fw::fail("That isn't a broadcast's name.");
    return cache / "stream-pieces" / name;
}

fw::Result<fs::path> piece_file(const fs::path& cache, const std::string& name, std::int64_t seq) {
    auto dir = pieces_dir(cache, name);
    if (!dir)
        return dir.error();
    return piece_path(*dir, seq);
}

fw::Result<fw::Bytes> piece_read(const fs::path& cache, const std::string& name, std::int64_t seq) {
    auto dir = pieces_dir(cache, name);
    if (!dir)
        return dir.error();
    const fs::path path = piece_path(*dir, seq);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return fw::fail("That piece isn't here: " + ec.message());
    std::ifstream in(path, std::ios::binary);
    // The buffer takes the size read a moment ago, and the read must fill it, so a file that
    // shrank in between fails instead of coming back short.
    fw::Bytes bytes(size);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return fw::fail("That piece isn't here: " +
                        std::error_code(errno ? errno : EIO, std::generic_category()).message());
    return bytes;
}

fw::Result<void> piece_done(const fs::path& cache, const std::string& name, std::int64_t seq) {
    auto dir = pieces_dir(cache, name);
    if (!dir)
        return dir.error();
    std::error_code ec;
    fs::remove(piece_path(*dir, seq), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fw::fail(ec.message());
    return {};
}

std::vector<std::pair<std::string, std::vector<std::int64_t>>> pieces_left(const fs::path& cache) {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> left;
    std::error_code ec;
    // A missing or unreadable top folder gives an empty list, and an error during the walk ends it
    // with what was found so far.
    for (fs::directory_iterator it(cache / "stream-pieces", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!broadcast_name(name) || !it->is_directory(ec))
            continue;
        std::vector<std::int64_t> seqs;
        // A separate error code, so that trouble inside one broadcast's folder doesn't end the
        // outer walk.
        std::error_code inner;
        for (fs::directory_iterator p(it->path(), inner), pend; !inner && p != pend;
             p.increment(inner)) {
            std::int64_t seq = 0;
            if (piece_number(p->path().filename().string(), seq))
                seqs.push_back(seq);
        }
        // Directory order is unspecified, and sorting the numbers rather than the names puts 10
        // after 9.
        std::sort(seqs.begin(), seqs.end());
        // A folder without pieces is listed too, with an empty list, so a caller can still find it
        // and clear it.
        left.emplace_back(name, std::move(seqs));
    }
    std::sort(left.begin(), left.end());
    return left;
}

fw::Result<void> pieces_clear(const fs::path& cache, const std::string& name) {
    auto dir = pieces_dir(cache, name);
    if (!dir)
        return dir.error();
    std::error_code ec;
    // The name check matters most here: an empty name would make this path the folder that holds
    // all the broadcasts.
    fs::remove_all(*dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fw::fail(ec.message());
    return {};
}

} // namespace velmora::live
