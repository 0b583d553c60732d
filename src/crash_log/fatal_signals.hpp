// Reports for the signals that end the program (a bad memory access, an abort, ...).
#pragma once

#include <csignal>
#include <string>

namespace velmora::crash_log {

// Installs handlers that write a report for each fatal signal into `folder`, then give the signal
// to the handler installed before, or end the process by it.
void report_fatal_signals(const std::string& folder, const std::string& version);

// Hands the signal back to its earlier handler, unreported: for a failure already reported.
void forget_fatal_signal(int signal);

} // namespace velmora::crash_log
