// Posting to the main loop from inside the bridge.
#pragma once

#include "SpeechMac/main_queue.hpp"

#include <functional>

namespace speechmac {

// Queues a job on the main loop; false (and the job dropped) when no main loop is attached.
bool post_main(std::function<void()> job);

} // namespace speechmac
