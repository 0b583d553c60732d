// The live sessions by number. Created empty at start-up; the live-streaming code owns what is in
// it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velmora {

struct LiveSession;

struct LiveState {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<LiveSession>> sessions;
    std::uint32_t next_id = 1;
};

} // namespace velmora
