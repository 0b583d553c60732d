/*
 * Loads the table of which window may call which command, and answers calls against it. Loading
 * first files window entries under each full command name, then attaches scope numbers to entries
 * that already exist. A check looks the command up by that same name, follows the entry's number
 * to its scope values and adds those of the whole plugin. Windows and commands are matched as
 * exact text.
 */
#include "config/grant_table.hpp"

namespace config {

using nlohmann::json;

GrantTable load_grant_table(const json& source) {
    GrantTable t;
    for (const auto& [plugin, lists] : source.at("grants").items())
        for (const auto& [who, commands] : lists.items())
            for (const auto& c : commands) {
                const std::string name = "plugin:" + plugin + "|" + c.get<std::string>();
                auto& entries = t.grants[name];
                // "both" is the source's shorthand for main and prompter. Each gets its own entry,
                // so a scope can later be attached to just one of them.
                if (who == "both") {
                    entries.push_back({"main", std::nullopt});
                    entries.push_back({"prompter", std::nullopt});
                } else {
                    entries.push_back({who, std::nullopt});
                }
            }
    for (const auto& [number, s] : source.at("grantScopes").items()) {
        const std::uint64_t n = std::stoull(number);
        t.grant_scopes[n] = {s.at("allow").get<std::vector<json>>(),
                             s.at("deny").get<std::vector<json>>()};
        // at() throws when a scope names a command that nobody was granted, so the grants have to
        // be loaded before this loop.
        for (auto& entry : t.grants.at(s.at("command").get<std::string>()))
            if (entry.window == s.at("window").get<std::string>())
                entry.scope = n;
    }
    for (const auto& [plugin, s] : source.at("pluginScopes").items())
        t.plugin_scopes[plugin] = {s.at("allow").get<std::vector<json>>(),
                                   s.at("deny").get<std::vector<json>>()};
    return t;
}

fw::Result<json> GrantTable::check(std::string_view window, const std::string& command) const {
    auto refusal = [&] { return fw::fail("Command " + command + " not allowed by ACL"); };
    // Denials are looked at first, so one for this window wins over a grant.
    if (auto d = deny.find(command); d != deny.end())
        for (const auto& e : d->second)
            if (e.window == window)
                return refusal();
    auto it = grants.find(command);
    if (it == grants.end())
        return refusal();
    json command_allow = json::array(), command_deny = json::array();
    bool matched = false;
    for (const auto& e : it->second) {
        if (e.window != window)
            continue;
        matched = true;
        if (e.scope)
            if (auto s = grant_scopes.find(*e.scope); s != grant_scopes.end()) {
                for (const auto& v : s->second.allow)
                    command_allow.push_back(v);
                for (const auto& v : s->second.deny)
                    command_deny.push_back(v);
            }
    }
    if (!matched)
        return refusal();
    // "plugin:NAME|cmd" → NAME, whose plugin-wide scope applies too.
    const auto bar = command.find('|');
    // The 7 skips "plugin:". In "plugin:speech|stop" the bar is at 13, so 6 characters from
    // position 7 give "speech". This relies on the name form that load_grant_table builds.
    const std::string plugin = command.substr(7, bar - 7);
    json plugin_allow = json::array(), plugin_deny = json::array();
    if (auto p = plugin_scopes.find(plugin); p != plugin_scopes.end()) {
        plugin_allow = p->second.allow;
        plugin_deny = p->second.deny;
    }
    // Null means allowed with no scope values, while a refusal is a failed result; callers must
    // keep the two apart.
    if (command_allow.empty() && command_deny.empty() && plugin_allow.empty() &&
        plugin_deny.empty())
        return json(nullptr);
    return json{{"command", command_allow},
                {"plugin", plugin_allow},
                {"commandDeny", command_deny},
                {"pluginDeny", plugin_deny}};
}

std::vector<std::string> GrantTable::granted_to(std::string_view window) const {
    std::vector<std::string> out;
    for (const auto& [name, entries] : grants)
        for (const auto& e : entries)
            if (e.window == window) {
                out.push_back(name);
                // One entry is enough; going on could list the same name twice.
                break;
            }
    return out;
}

} // namespace config
