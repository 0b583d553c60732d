// Where the speech bridge keeps its state: the program's main loop. The program hands the bridge
// a way to post work there before the first start; until then (and after detaching with an empty
// function) starts fail and stops finish at once.
#pragma once

#include "bridge/main_queue.hpp"

namespace speechmac {

using MainPost = bridge::MainPost;

void set_main_queue(MainPost post);

} // namespace speechmac
