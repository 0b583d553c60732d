// The program's own process, for the pages:
//   exit {code}   the exit hooks run, then the program ends with that status
//   restart       the exit hooks run, then the same executable starts again in this process, with
//                 the same arguments and environment
#pragma once

#include "fw/plugin.hpp"

namespace fw::plugins::process {

Plugin plugin();

// Runs the exit hooks and replaces this process with a new start of the program (the same pid, so
// the new start is never taken for a second copy). An executable replaced on disk meanwhile (an
// update) is the one that starts. Returns only when the restart can't begin (no hook has run
// then); should the exec itself fail after the hooks, the program ends with status 1.
Result<void> restart(App& app);

} // namespace fw::plugins::process
