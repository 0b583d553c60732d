// Child processes for the pages: only the sidecar programs that a call's scope names, started
// beside this program's executable with an argument vector (never through a shell).
//
//   spawn {program, args, options?: {cwd, env}, onEvent: channel} -> pid
//     channel: {"event": "Stdout"|"Stderr", "payload": line}, {"event": "Error", "payload": text},
//     and last {"event": "Terminated", "payload": {"code": n|null, "signal": n|null}}
//   execute {program, args, options?} -> {code, signal, stdout, stderr}
//   kill {pid}
//   stdin_write: raw bytes with the pid in the header "pid", or {pid, buffer: text}
#pragma once

#include "fw/plugin.hpp"

#include <filesystem>
#include <string_view>

namespace fw::plugins::shell {

Plugin plugin();

// The file a scope value {"name": N, "sidecar": true, "args": true} admits for `program` == N:
// the file of N's base name in `beside`. Any other program is refused with the text a page sees.
Result<std::filesystem::path> admitted_program(const json& scope, std::string_view program,
                                               bool has_args, const std::filesystem::path& beside);

// The folder of the running executable.
std::filesystem::path executable_dir();

} // namespace fw::plugins::shell
