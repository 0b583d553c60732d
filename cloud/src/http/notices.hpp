#pragma once
// The sockets that hear "changed" when a sync space they can see takes a write. A socket belongs
// to one user; a space's write reaches the sockets of the users who see that space.

#include "relay/hub.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cloud {

class Notices {
  public:
    void join(const std::string& user_id, const std::shared_ptr<relay::Peer>& socket);
    void leave(const std::string& user_id, const relay::Peer& socket);
    // Tells the sockets of everyone who sees the space `owner` ("u:{user}"); an empty owner
    // tells every socket (after notices may have been lost).
    void changed(const std::string& owner);
    std::size_t sockets() const;

  private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<relay::Peer>>> by_user_;
};

} // namespace cloud
