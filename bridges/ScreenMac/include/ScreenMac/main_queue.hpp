// Where the screen recorder keeps its state: the program's main loop. The program hands the bridge
// a way to post work there at set-up; until then (and after detaching with an empty function)
// every operation fails at once.
#pragma once

#include "bridge/main_queue.hpp"

namespace screenmac {

using MainPost = bridge::MainPost;

void set_main_queue(MainPost post);

} // namespace screenmac
