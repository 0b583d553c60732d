// The "speech" plugin. Its commands arrive with the work that needs them.
#pragma once

#include "fw/plugin.hpp"

#include <chrono>
#include <string>

namespace plugins::speech {

// Where whisper models are downloaded from: the service host (its "/models/" folder), then the
// public model hub. An empty origin is never contacted.
struct ModelSources {
    std::string host{};
    std::string hub{};
    // A download that receives nothing for this long fails.
    std::chrono::seconds stall_limit{30};
};

fw::Plugin init(ModelSources sources);

} // namespace plugins::speech
