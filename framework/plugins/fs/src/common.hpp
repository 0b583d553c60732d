// What every file command shares: reading its arguments, passing paths through the scope, and
// the one-sentence errors the pages show.
#pragma once

#include "fw/ipc.hpp"
#include "fw/percent.hpp"
#include "fw/plugin.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace fw::plugins::fs {

using fw::percent_decode;

namespace stdfs = std::filesystem;

// A page-given path once the scope has admitted it.
struct Checked {
    std::string shown;    // the path as the page gave it, for messages
    stdfs::path target;   // what it resolves to: reads and writes go here
    stdfs::path location; // the entry itself, a symlink not followed: remove and rename go here
};

// Checks `raw`, taken literally, against the app's path scope.
Result<Checked> check_path(App& app, std::string_view raw);
// The same for a required string argument.
Result<Checked> path_arg(App& app, const Request& req, const char* key);

// A boolean member of an optional options object, `fallback` when absent.
Result<bool> option(const Request& req, const json& options, const char* key, bool fallback);
// The optional "options" argument: an object, or null when absent.
Result<json> options_arg(const Request& req);

// "Couldn't <what> <path>: <reason>".
Error failure(std::string_view what, std::string_view path, int err);

Reply null_reply();

// Whether `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

} // namespace fw::plugins::fs
