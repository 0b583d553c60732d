#include "plugins/speech.hpp"

namespace plugins::speech {

fw::Plugin init() {
    return fw::Plugin{.name = "speech"};
}

} // namespace plugins::speech
