#include "plugins/media.hpp"

namespace plugins::media {

fw::Plugin init() {
    return fw::Plugin{.name = "media"};
}

} // namespace plugins::media
