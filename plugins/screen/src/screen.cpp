#include "plugins/screen.hpp"

namespace plugins::screen {

fw::Plugin init() {
    return fw::Plugin{.name = "screen"};
}

} // namespace plugins::screen
