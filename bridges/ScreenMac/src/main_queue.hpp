// Posting to the main loop from inside the bridge.
#pragma once

#include "ScreenMac/main_queue.hpp"

namespace screenmac {

// Queues a job on the main loop; false (and the job dropped) when no main loop is attached.
bool post_main(std::function<void()> job);

} // namespace screenmac
