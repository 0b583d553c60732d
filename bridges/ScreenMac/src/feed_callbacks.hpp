// The live feed's two callbacks, installed by the plugin while a live recording runs.
#pragma once

#include "ScreenMac/screen_bridge.h"

#include <mutex>

namespace screenmac {

struct FeedCallbacks {
    std::mutex lock;
    vx_screen_video video = nullptr;
    vx_screen_audio audio = nullptr;

    static FeedCallbacks& shared();
};

} // namespace screenmac
