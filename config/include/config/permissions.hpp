// What each plugin's commands are allowed and denied by, and the sets that windows receive.
#pragma once

#include "fw/result.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct CommandPermission {
    std::string identifier;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PluginPermissions {
    std::optional<PermissionGroup> default_set;
    std::map<std::string, CommandPermission> permissions; // by identifier, ascending bytes
    std::map<std::string, PermissionGroup> groups;
};

// Plugin key ("speech", "core:window", ...) → its statement, ascending by key.
using PermissionCatalog = std::map<std::string, PluginPermissions>;

// "allow-" or "deny-" and the command with its underscores turned into hyphens.
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The catalog from its compiled description: per plugin its commands and its default set.
PermissionCatalog build_catalog(const nlohmann::json& manifests);

// The command names ("plugin:NAME|cmd") that a list of permission references gives a window.
fw::Result<std::set<std::string>> resolve_permissions(const PermissionCatalog& catalog,
                                                      const std::vector<std::string>& references);

} // namespace config
