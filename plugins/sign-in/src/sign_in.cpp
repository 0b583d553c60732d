#include "plugins/sign_in.hpp"

namespace plugins::sign_in {

fw::Plugin init() {
    return fw::Plugin{.name = "sign-in"};
}

} // namespace plugins::sign_in
