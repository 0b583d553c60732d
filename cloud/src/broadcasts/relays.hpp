#pragma once
// Sends every active broadcast that has destinations on to its stream servers: one system ffmpeg
// per destination, fed the broadcast's pieces in order, `delayMinutes` behind. Each destination's
// state, error (key masked) and last piece sent are kept in the broadcast's record. A browser's
// broadcast is turned into TS segments first (web_segments.hpp), which its relays send. With
// several service processes, a lease row gives each broadcast's relays and conversion to one.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cloud {

class Service;

class BroadcastRelays {
  public:
    explicit BroadcastRelays(Service& service, std::string ffmpeg = "ffmpeg");
    ~BroadcastRelays();
    BroadcastRelays(const BroadcastRelays&) = delete;
    BroadcastRelays& operator=(const BroadcastRelays&) = delete;

    // Looks for broadcasts to relay every half second until destroyed.
    void start();

    struct Relay;

  private:
    void run();
    void tick();

    Service& service_;
    std::string ffmpeg_;
    std::string holder_; // this process's name in the lease rows
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Relay>> running_; // by "{broadcast}/{index}"
};

// A broadcast's record changes under this lock in this process (its relays and its conversion
// all run in the process that holds its lease).
std::mutex& broadcast_record_mutex();

// Pieces further than this past the last one every relay took are refused ("past_end").
inline constexpr std::int64_t relay_window_pieces = 30;

} // namespace cloud
