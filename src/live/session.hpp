// One live broadcast: the encoder, its destinations and the threads between them, with the
// status the pages follow.
#pragma once

#include "fw/result.hpp"
#include "live/block_queue.hpp"
#include "live/ffmpeg_process.hpp"
#include "live/records.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velmora::live {

// What a session reports to the pages and where it finds what it needs.
struct Environment {
    std::function<void(const LiveStatus&)> status;
    std::function<void(const PieceEvent&)> piece;
    std::function<fw::Result<std::filesystem::path>(const std::string& name)> pieces_dir;
    std::filesystem::path program; // the ffmpeg sidecar
};

// Rewrites the stream on its way to the destinations (captions); without one the destinations get
// the encoder's bytes unchanged.
class StreamFilter {
  public:
    virtual ~StreamFilter() = default;
    virtual std::vector<std::uint8_t> push(std::span<const std::uint8_t> bytes) = 0;
    virtual std::vector<std::uint8_t> flush() = 0;
};

struct Destination {
    explicit Destination(PlanDestination p) : plan(std::move(p)), relay(!plan.pieces) {}
    PlanDestination plan;
    bool relay;
    std::filesystem::path pieces_folder;
    std::shared_ptr<BlockQueue> queue = std::make_shared<BlockQueue>();
    std::atomic<std::uint64_t> queued{0};    // sent into the queue and not yet taken
    std::atomic<std::uint64_t> delivered{0}; // handed to the relay or stored
    std::atomic<bool> finished{false};       // its worker has ended
};

// What every thread of one session shares.
struct Shared {
    std::vector<std::unique_ptr<Destination>> destinations;
    std::mutex status_mutex;
    LiveStatus status;
    std::atomic<bool> stopping{false};
    std::atomic<bool> over{false}; // the last status is out

    template <typename F> void update_destination(std::size_t i, F&& change) {
        std::lock_guard lock(status_mutex);
        change(status.destinations[i]);
    }
    DestState destination_state(std::size_t i) {
        std::lock_guard lock(status_mutex);
        return status.destinations[i].state;
    }
};

struct Session {
    ~Session();
    std::shared_ptr<BlockQueue> input;  // the encoder's standard input, while it takes blocks
    std::shared_ptr<BlockQueue> screen; // the screen feed, while it takes blocks
    bool reads_file = false;            // the encoder reads a file: nothing to close, so stops kill it
    std::shared_ptr<SharedProcess> encoder;
    std::shared_ptr<Shared> shared;
};

// Starts a session's encoder and threads. `socket`: where the encoder listens for the screen
// feed. `done` runs on the status thread once the last status is out.
fw::Result<std::shared_ptr<Session>> start(std::uint32_t number, LivePlan plan,
                                           const Environment& env,
                                           std::optional<std::filesystem::path> socket,
                                           std::function<void()> done);

// The constants the relays and the status loop run by.
inline constexpr std::size_t read_size = 65'536;
inline constexpr std::uint64_t relay_backlog_limit = 20'971'520;

// Hands one block to every destination's queue; a relay more than the backlog limit behind skips
// it and is marked behind.
void distribute(Shared& shared, Block block);

} // namespace velmora::live
