// The window in which the user chooses what to record: displays, windows or applications.
// Enter (or a double click) chooses the selected row; Escape, Cancel or closing the window cancels.
#pragma once

#include "x11.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace screenmac {

class Picker {
  public:
    using Done = std::function<void(std::optional<x11::Target>)>;
    // Main thread. Shows the choices; `done` runs once, on the main thread.
    static void show(std::vector<x11::Target> targets, Done done);
    // Closes an open picker as cancelled.
    static void cancel();
    static bool open();
};

} // namespace screenmac
