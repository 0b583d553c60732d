// The live sessions by number. Created empty at start-up; the live-streaming code owns what is in
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velmora {

namespace live {
struct Session;
}

struct LiveState {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<live::Session>> sessions;
    // Numbers are taken before a start can fail and never reused in a run: the first is 1.
    std::atomic<std::uint32_t> counter{0};

    std::uint32_t next_number() { return counter.fetch_add(1) + 1; }
};

} // namespace velmora
