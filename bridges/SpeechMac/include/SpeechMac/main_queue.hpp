// Where the speech bridge keeps its state: the program's main loop. The program hands the bridge
// a way to post work there before the first start; until then (and after detaching with an empty
// function) starts fail and stops finish at once.
#pragma once

#include <functional>

namespace speechmac {

using MainPost = std::function<void(std::function<void()>)>;

void set_main_queue(MainPost post);

} // namespace speechmac
