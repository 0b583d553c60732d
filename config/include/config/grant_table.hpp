// Which window may call which plugin command, and the scope values that go with the calls.
#pragma once

#include "fw/result.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct GrantEntry {
    std::string window; // a window label; no pattern here holds a wildcard
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct GrantTable {
    std::map<std::string, std::vector<GrantEntry>> grants; // "plugin:NAME|cmd" → entries
    std::map<std::string, std::vector<GrantEntry>> deny;
    std::map<std::uint64_t, Scope> grant_scopes;
    std::map<std::string, Scope> plugin_scopes;

    // Whether the window may call the command: its scope values {"command": [...], "plugin":
    // [...]} (null when it has none), or the refusal "Command <name> not allowed by ACL".
    fw::Result<nlohmann::json> check(std::string_view window, const std::string& command) const;

    // The names granted to one window.
    std::vector<std::string> granted_to(std::string_view window) const;
};

GrantTable load_grant_table(const nlohmann::json& source);

} // namespace config
