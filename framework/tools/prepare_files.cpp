/*
 * Reads, compresses and hashes files on several threads. Workers draw indexes from a shared
 * counter and write only to their own elements of a presized vector, so no lock is needed. A
 * failure stays in that file's `error`, which the caller must check.
 */
#include "prepare_files.hpp"

#include "brotli_encode.hpp"
#include "file_output.hpp"
#include "inline_elements.hpp"
#include "source_hash.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace fw::embed {

namespace {

PreparedFile prepare(const DistFile& file) {
    PreparedFile out;
    const auto bytes = read_file(file.path);
    if (!bytes) {
        out.error = "cannot read " + file.path.string();
        return out;
    }
    out.size = bytes->size();
    auto compressed = brotli_compress(*bytes, brotli_quality_for(bytes->size()));
    if (!compressed) {
        out.error = "cannot compress " + file.path.string();
        return out;
    }
    out.compressed = std::move(*compressed);
    if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) {
        // Hashes cover the uncompressed bytes, which are what a browser checks.
        out.script_hash = sha256_source(*bytes);
    }
    if (file.key.ends_with(".html")) {
        std::vector<SourceHash> hashes;
        for (const InlineElement& element : inline_elements(*bytes)) {
            hashes.push_back({sha256_source(element.text), element.is_style});
        }
        // Set even when the list is empty, so a page without inline elements still counts as a
        // page.
        out.page = std::move(hashes);
    }
    return out;
}

} // namespace

std::vector<PreparedFile> prepare_files(const std::vector<DistFile>& files) {
    std::vector<PreparedFile> prepared(files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            prepared[i] = prepare(files[i]);
        }
    };
    // hardware_concurrency may return 0 when the count is unknown.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    {
        std::vector<std::jthread> workers;
        // Starts at 1 because the calling thread works too: 8 cores and 3 files give 2 extra
        // threads.
        for (std::size_t i = 1; i < std::min(cores, files.size()); ++i) {
            workers.emplace_back(work);
        }
        // The workers join when this scope ends, so every element is complete before the return.
        work();
    }
    return prepared;
}

} // namespace fw::embed
