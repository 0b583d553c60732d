// The file commands, by group; the plugin puts them together.
#pragma once

#include "fw/plugin.hpp"

namespace fw::plugins::fs {

Commands entry_commands();   // exists, stat, read_dir, mkdir, remove, rename, copy_file,
                             // copy_range
Commands content_commands(); // read_file, read_text_file, write_file, write_text_file
Commands handle_commands();  // open, read, write, seek

} // namespace fw::plugins::fs
