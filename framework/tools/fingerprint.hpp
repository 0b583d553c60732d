#pragma once

#include "dist_scan.hpp"

#include <string>

namespace fw::embed {

// What the outputs were made from: this program, the arguments, and each file's key, size and
// modification time. When it equals the one recorded beside the outputs, the run can be skipped,
// which keeps an always-run build step cheap.
std::string inputs_fingerprint(const std::string& arguments, const DistScan& scan);

} // namespace fw::embed
