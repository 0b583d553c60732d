// The configuration compiled into the program, built once at start-up and never changed.
#pragma once

#include "config/grant_table.hpp"
#include "config/permissions.hpp"
#include "fw/window.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fw::assets {
struct AssetTable;
}

namespace config {

using PagePolicy = std::map<std::string, std::string>;

struct Identity {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
};

struct Url {
    std::string scheme, host, path;
    std::optional<std::uint16_t> port;
};

struct BuildSection {
    Url dev_url; // development builds only; a release build never loads it
    std::string frontend_dist;
};

struct BundleSection {
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
};

struct AssetScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct SecuritySection {
    PagePolicy csp;
    PagePolicy dev_csp;
    bool modify_page_policy = true; // adding script hashes to served pages is never switched off
    bool freeze_prototype = false;
    bool isolation = false;
    std::vector<std::string> capabilities;
    bool extra_headers = false;
    bool asset_protocol_switch = false; // stored off; the protocol is served to every page anyway
    AssetScope asset_scope;
};

struct AppSection {
    bool global_page_api = false;
    bool private_platform_api = false;
    bool linux_app_id = false;
    bool tray_icon = false;
};

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::vector<std::string> authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    std::span<const std::uint8_t> rgba; // referenced, not copied
    int width = 0, height = 0;
};

struct AppContext {
    Identity identity;
    std::vector<fw::WindowConfig> windows;
    BuildSection build;
    BundleSection bundle;
    SecuritySection security;
    AppSection app;
    nlohmann::json plugins; // plugin name → settings
    PackageInfo package;
    Icon default_icon;
    const fw::assets::AssetTable* assets = nullptr;
    PermissionCatalog permissions;
    // Window label → the permission references it receives; resolved, they give `grants`.
    std::map<std::string, std::vector<std::string>> capabilities;
    GrantTable grants;
};

// Builds the whole record from the compiled configuration; throws on a value that doesn't parse
// (which the start-up turns into the end of the program).
AppContext build_app_context(const fw::assets::AssetTable& assets);

// "0.1.16" → {0, 1, 16}; nullopt when the text is no semantic version.
std::optional<Version> parse_version(std::string_view text);
// Absolute URLs of the form scheme://host[:port]/path; nullopt otherwise.
std::optional<Url> parse_url(std::string_view text);

} // namespace config
