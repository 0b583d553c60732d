/*
 * Reads whole files as bytes and replaces a file only when its content differs. A target that is
 * missing or cannot be read counts as different and gets written.
 */
#include "file_output.hpp"

#include <fstream>
#include <iterator>

namespace fw::embed {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::string write_if_changed(const fs::path& path, std::string_view content) {
    if (const auto existing = read_file(path); existing && *existing == content) {
        return {};
    }
    // Write beside the target and rename, so an interrupted build never leaves half a file.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffer, so a late failure such as a full disk shows in the stream
        // state before the rename can replace a good file.
        out.close();
        if (!out) {
            return "cannot write " + temporary.string();
        }
    }
    std::error_code ec;
    // If this fails, the error text names the target, not the temporary file.
    fs::rename(temporary, path, ec);
    if (ec) {
        return "cannot replace " + path.string() + ": " + ec.message();
    }
    return {};
}

} // namespace fw::embed
