// Dialogs for the pages, run on the main loop; each call is answered when its dialog closes.
//
//   open {options?: {multiple, directory, recursive, filters: [{name, extensions}], defaultPath,
//         title}}  -> a path, a list of paths (multiple), or null when cancelled
//   save {options?: {defaultPath, filters, title}} -> a path, or null
//   message {message, title?, kind?: "info"|"warning"|"error"} -> true once acknowledged
//
// Every picked file or folder (a folder with everything below it when `recursive`) is admitted to
// the fw::PathScope managed state, when the program has one.
#pragma once

#include "fw/plugin.hpp"

namespace fw::plugins::dialog {

Plugin plugin();

} // namespace fw::plugins::dialog
