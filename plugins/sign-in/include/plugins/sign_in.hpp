// The "sign-in" plugin. Its commands arrive with the work that needs them.
#pragma once

#include "fw/plugin.hpp"

namespace plugins::sign_in {

fw::Plugin init();

} // namespace plugins::sign_in
