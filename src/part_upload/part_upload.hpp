// Sending one range of a file to an upload address with HTTP PUT, straight from the disk: the
// bytes never pass through the page, whose network path hands large bodies over in small pieces.
// The page keeps the upload's logic (which part, which address, retries, completion); this only
// sends what it is told and answers what the storage said.
#pragma once

#include "fw/result.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::part_upload {

struct PartSend {
    std::filesystem::path file; // already checked against what the page may read
    std::uint64_t start = 0;    // the half-open byte range [start, end)
    std::uint64_t end = 0;
    std::string url;
    std::string content_type; // sent as Content-Type when not empty
};

struct PartAnswer {
    long status = 0;
    std::optional<std::string> etag;
};

// Addresses the pages may send to: https anywhere, plain http only to this machine's loopback
// address (where the local cloud service and tests listen). Anything else, or a malformed
// address, is refused before a connection is made.
bool address_allowed(const std::string& url);

// Sends the range with its length; fails with a sentence when the file can't be read whole, the
// address is refused, the connection fails or stalls, or `cancelled` turns true meanwhile.
fw::Result<PartAnswer> send_part(const PartSend& part, const std::atomic<bool>& cancelled);

// The sends in flight, by the id the page gave each, so a page can stop one it no longer wants.
class Sends {
  public:
    // Registers `id` (a second send with the same id replaces the first's entry); the returned
    // flag turns true when the page cancels it. `finish` removes it again.
    std::shared_ptr<std::atomic<bool>> begin(const std::string& id);
    void finish(const std::string& id, const std::shared_ptr<std::atomic<bool>>& flag);
    // Cancels the send with `id`, or, when it hasn't begun yet, the one that begins with it next.
    void cancel(const std::string& id);

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
    // Ids cancelled before their send began (the two calls race), the newest few.
    std::deque<std::string> cancelled_early_;
};

} // namespace velmora::part_upload
