/*
 * Assembles the plugin in two stages: the command groups are merged at once, while the path scope
 * is made only when setup runs with an App, whose data and cache folders stand in for the
 * variables in the patterns.
 */
#include "commands.hpp"
#include "fw/app.hpp"
#include "fw/path_scope.hpp"
#include "fw/plugins/fs.hpp"
#include "fw/resources.hpp"

namespace fw::plugins::fs {

Plugin plugin(std::vector<std::string> allow_patterns, std::vector<std::string> deny_patterns) {
    Plugin p;
    p.name = "fs";
    for (auto group : {entry_commands(), content_commands(), handle_commands()})
        p.commands.merge(group);
    p.setup = [allow = std::move(allow_patterns),
               deny = std::move(deny_patterns)](App& app) -> Result<void> {
        auto scope = std::make_shared<PathScope>(
            allow, deny,
            std::map<std::string, std::filesystem::path>{{"$APPDATA", app.paths().data},
                                                         {"$APPCACHE", app.paths().cache}});
        // Dialogs and the opened-files service admit files through this same scope.
        if (!app.state().manage(scope))
            return fail("a path scope is already registered");
        // A table that is already registered is kept and shared, not replaced.
        if (!app.state<ResourceTable>())
            app.state().manage(std::make_shared<ResourceTable>());
        return {};
    };
    return p;
}

} // namespace fw::plugins::fs
