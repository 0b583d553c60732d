// Fetching a stored file into the library straight to the disk: the bytes never pass through the
// page, whose network path takes a round trip of tens of milliseconds per request and hands large
// bodies over in small pieces. The body lands in a hidden ".download" file beside its place and
// only a whole body with the expected SHA-256 is renamed onto it; any failure removes it again.
#pragma once

#include "fw/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::file_download {

struct Fetch {
    std::string url;
    std::filesystem::path file; // the library file it is for, already checked
    std::string sha256;         // lower-case hex the whole body must have
    // Rename onto `file` once verified; otherwise the verified ".download" file is left for the
    // caller to place (it decides where, after looking at the file again).
    bool place = true;
    // No byte for this long, connecting included, ends the download.
    std::chrono::seconds stall{30};
};

struct Fetched {
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0; // of the placed file (or of the ".download" file when not placed)
};

// The hidden file the body is written to: the same folder's "." + name + ".download".
std::filesystem::path temporary_of(const std::filesystem::path& file);

// Bytes received so far and the whole length (0 when the storage didn't say).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Downloads `fetch.url`. A failure is a record {kind, message} with kind "refused" (a status
// other than success, with `status`), "unreachable", "stalled", "mismatch" (the body's SHA-256
// differs), "cancelled" or "disk"; nothing is left at the ".download" path then.
fw::Result<Fetched> fetch_into(const Fetch& fetch, const std::atomic<bool>& cancelled,
                               const Progress& progress = {});

} // namespace velmora::file_download
