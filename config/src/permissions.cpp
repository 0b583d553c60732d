/*
 * Builds the permission catalog from its JSON description and expands permission references into
 * command names. Each command yields an allow and a deny permission, and each plugin gets a
 * default set naming its members. Resolving walks from a reference through nested sets, possibly
 * into other plugins, down to single permissions, and collects their allowed commands in one
 * shared set. Any unknown name on the way fails the whole resolution.
 */
#include "config/permissions.hpp"

namespace config {

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    id += '-';
    for (char c : command)
        id += c == '_' ? '-' : c;
    return id;
}

PermissionCatalog build_catalog(const nlohmann::json& manifests) {
    PermissionCatalog catalog;
    for (const auto& [key, m] : manifests.items()) {
        PluginPermissions p;
        if (m.contains("commands"))
            for (const auto& cmd : m["commands"]) {
                const std::string c = cmd.get<std::string>();
                auto allow = permission_identifier("allow", c);
                auto deny = permission_identifier("deny", c);
                // The command is stored with its underscores, since the hyphenated identifier
                // can't be turned back: "set_size" becomes "allow-set-size", yet calls use
                // "set_size".
                p.permissions[allow] = {allow, {c}, {}};
                p.permissions[deny] = {deny, {}, {c}};
            }
        PermissionGroup def{"default", "", {}};
        // "defaultSet" wins over "default". Its members are taken as written and may name sets or
        // other plugins, while "default" lists bare commands that become "allow-" identifiers.
        // With neither key the set is empty, and "default" still resolves, to nothing.
        if (m.contains("defaultSet"))
            def.members = m["defaultSet"].get<std::vector<std::string>>();
        else
            for (const auto& cmd : m.value("default", nlohmann::json::array()))
                def.members.push_back(permission_identifier("allow", cmd.get<std::string>()));
        p.default_set = std::move(def);
        catalog[key] = std::move(p);
    }
    return catalog;
}

namespace {

// The IPC name of a plugin key: the built-in groups lose their "core:" prefix.
std::string ipc_name(const std::string& key) {
    return key.starts_with("core:") ? key.substr(5) : key;
}

fw::Result<void> add(const PermissionCatalog& catalog, const std::string& key,
                     const std::string& identifier, std::set<std::string>& out, int depth) {
    // Stops sets that contain each other: a set listing itself fails at depth 17 rather than
    // recursing without end.
    if (depth > 16)
        return fw::fail("permission sets nest too deeply at " + key + ":" + identifier);
    auto plugin = catalog.find(key);
    if (plugin == catalog.end())
        return fw::fail("no plugin " + key + " in the permission catalog");
    const PluginPermissions& p = plugin->second;
    const PermissionGroup* group = nullptr;
    if (identifier == "default" && p.default_set)
        group = &*p.default_set;
    else if (auto g = p.groups.find(identifier); g != p.groups.end())
        group = &g->second;
    if (group) {
        for (const auto& member : group->members) {
            // A member with a colon names another plugin's permission; the identifier is last.
            auto colon = member.rfind(':');
            auto r = colon == std::string::npos ? add(catalog, key, member, out, depth + 1)
                                                : add(catalog, member.substr(0, colon),
                                                      member.substr(colon + 1), out, depth + 1);
            if (!r)
                return r;
        }
        return {};
    }
    auto perm = p.permissions.find(identifier);
    if (perm == p.permissions.end())
        return fw::fail("no permission " + identifier + " in " + key);
    // From key "core:window" and a permission allowing "close" comes "plugin:window|close". The
    // set absorbs duplicates when several references lead to the same command.
    for (const auto& c : perm->second.allowed)
        out.insert("plugin:" + ipc_name(key) + "|" + c);
    return {};
}

} // namespace

fw::Result<std::set<std::string>> resolve_permissions(const PermissionCatalog& catalog,
                                                      const std::vector<std::string>& references) {
    std::set<std::string> out;
    for (const auto& ref : references) {
        // The last colon splits the reference because a plugin key may hold one itself:
        // "core:window:default" gives key "core:window" and identifier "default".
        auto colon = ref.rfind(':');
        if (colon == std::string::npos)
            return fw::fail("a permission reference needs a plugin: " + ref);
        // The first failure ends the work and drops the names gathered so far, so a caller never
        // receives a partial set.
        if (auto r = add(catalog, ref.substr(0, colon), ref.substr(colon + 1), out, 0); !r)
            return r.error();
    }
    return out;
}

} // namespace config
