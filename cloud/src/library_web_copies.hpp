#pragma once
// Makes the web copies of synced recordings published to a Library: the configured ffmpeg turns
// the recording into an MP4 (H.264 and AAC, or AAC alone for a sound) that plays in any browser,
// stored in the organization's storage with a manifest and a share link; the item then plays
// from that link and stops `preparing`. What the recording's synced transcript says goes into
// the Library's search. Several service processes may share the work: each item is claimed, and
// the claim is renewed while ffmpeg runs, so one that a stopped process left is taken up again.

#include <atomic>
#include <string>
#include <thread>

namespace cloud {

class Service;

class LibraryWebCopies {
  public:
    explicit LibraryWebCopies(Service& service, std::string ffmpeg = "ffmpeg");
    ~LibraryWebCopies();
    LibraryWebCopies(const LibraryWebCopies&) = delete;
    LibraryWebCopies& operator=(const LibraryWebCopies&) = delete;

    // Looks for items to prepare every second until destroyed.
    void start();
    // Prepares one waiting item; false when none waits.
    bool prepare_next();

  private:
    void prepare(const std::string& item_id);

    Service& service_;
    std::string ffmpeg_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A claim not renewed for this long is taken to be a stopped process's.
inline constexpr std::int64_t web_copy_claim_seconds = 60;

} // namespace cloud
