/*
 * Pins the compiled permission catalogue and the command grants of each window to literal
 * expectations. The tests only read the one configuration that ctx() builds on first use, so they
 * do not depend on each other's order. The first test looks at the shape of the catalogue and at
 * how single identifiers resolve. The second resolves each window's capability list and holds the
 * result against the grant table, and the third asks that table about single commands and their
 * scopes.
 */
#include "config/app_context.hpp"
#include "context_fixture.hpp"

#include <gtest/gtest.h>

TEST(Permissions, OwnPluginStatementsFollowTheNamingAndOrderRules) {
    const auto& catalog = ctx().permissions;
    EXPECT_EQ(catalog.size(), 22u);
    EXPECT_EQ(catalog.begin()->first, "core") << "ascending by key";

    const auto& speech = catalog.at("speech");
    EXPECT_EQ(speech.permissions.size(), 18u);
    EXPECT_EQ(speech.permissions.begin()->first, "allow-cancel-transcription");
    EXPECT_EQ(speech.default_set->members.front(), "allow-is-available");
    // This compares vectors, so the order of the default set counts as well as its members: nine
    // of the plugin's eighteen permissions, in exactly this sequence.
    EXPECT_EQ(speech.default_set->members,
              (std::vector<std::string>{"allow-is-available", "allow-engines",
                                        "allow-input-devices", "allow-start", "allow-stop",
                                        "allow-set-hints", "allow-transcription-scratch-path",
                                        "allow-transcribe-file", "allow-cancel-transcription"}));
    EXPECT_TRUE(speech.groups.empty());

    const auto& screen = catalog.at("screen");
    EXPECT_EQ(screen.permissions.size(), 20u);
    // Identifiers keep the spelling of their command. This plugin mixes camel case
    // (registerListener) with kebab case (remove-listener), so a pass that normalises the names
    // would break one of these three checks.
    EXPECT_TRUE(screen.permissions.count("allow-registerListener"));
    EXPECT_FALSE(screen.permissions.count("allow-register-listener"));
    EXPECT_TRUE(screen.permissions.count("allow-remove-listener"));
    EXPECT_EQ(catalog.at("media").permissions.size(), 10u);
    EXPECT_EQ(catalog.at("sign-in").permissions.size(), 4u);
    EXPECT_EQ(catalog.at("sign-in").default_set->members,
              (std::vector<std::string>{"allow-start", "allow-apple"}));

    // The same identifier in three plugins resolves to each plugin's own command.
    for (const std::string plugin : {"speech", "screen", "sign-in"}) {
        // The part before the colon selects the plugin: "speech:allow-start" must give the one
        // name "plugin:speech|start" and nothing from the other two plugins.
        auto r = config::resolve_permissions(catalog, {plugin + ":allow-start"});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, std::set<std::string>{"plugin:" + plugin + "|start"});
        // The deny twin names the command in its denied list only; an entry in both lists would
        // also grant what it is meant to refuse.
        const auto& deny = catalog.at(plugin).permissions.at("deny-start");
        EXPECT_TRUE(deny.allowed.empty());
        EXPECT_EQ(deny.denied, std::vector<std::string>{"start"});
    }
    // An unknown identifier fails the whole resolution instead of yielding an empty set, so a
    // misspelt capability cannot go unnoticed.
    EXPECT_FALSE(config::resolve_permissions(catalog, {"screen:allow-register-listener"}).ok());
}

TEST(Permissions, EachWindowsPermissionsResolveToExactlyItsGrants) {
    std::set<std::string> all;
    for (const std::string window : {"main", "prompter"}) {
        // Two routes to the same answer: the capability list is resolved afresh here and then
        // compared with what the grant table holds for the window.
        auto resolved =
            config::resolve_permissions(ctx().permissions, ctx().capabilities.at(window));
        ASSERT_TRUE(resolved.ok()) << resolved.error().text();
        auto granted = ctx().grants.granted_to(window);
        // Turning the grants into a set drops order and duplicates, so this line compares
        // membership only. The size checks after the loop count the returned list itself.
        EXPECT_EQ(*resolved, std::set<std::string>(granted.begin(), granted.end())) << window;
        all.insert(granted.begin(), granted.end());
    }
    // Exact totals: adding or dropping a grant in the configuration means changing these numbers
    // with it.
    EXPECT_EQ(ctx().grants.granted_to("main").size(), 155u);
    EXPECT_EQ(ctx().grants.granted_to("prompter").size(), 121u);
    EXPECT_EQ(ctx().grants.grants.size(), 157u);
    EXPECT_TRUE(ctx().grants.deny.empty());
    // `all` is the union over both windows, so neither may hold such a command. The closing "|"
    // makes the prefix match a whole plugin name: "plugin:log|" would not match a plugin called
    // "login".
    for (const auto& name : all)
        EXPECT_FALSE(name.starts_with("plugin:sign-in|") || name.starts_with("plugin:log|"))
            << name;
}

TEST(Grants, EachWindowGetsExactlyItsCommandsWithTheirScopes) {
    const auto& g = ctx().grants;
    struct Case {
        std::string window, command;
        bool allowed;
    };
    // Besides commands that one window has and the other lacks, the rows cover a window name that
    // gets nothing ("splash") and a command that differs from a real one only in case ("Listen").
    for (const auto& c : std::vector<Case>{
             {"main", "plugin:shell|spawn", true},
             {"prompter", "plugin:shell|spawn", false},
             {"main", "plugin:window|set_fullscreen", false},
             {"prompter", "plugin:window|set_fullscreen", true},
             {"main", "plugin:window|set_always_on_top", true},
             {"prompter", "plugin:window|set_always_on_top", false},
             {"prompter", "plugin:fs|remove", false},
             {"prompter", "plugin:fs|rename", false},
             {"main", "plugin:fs|write_text_file", true},
             {"prompter", "plugin:fs|write_text_file", true},
             {"main", "plugin:sign-in|start", false},
             {"prompter", "plugin:sign-in|apple", false},
             {"main", "plugin:window|hide", false},
             {"main", "plugin:dialog|message", false},
             {"splash", "plugin:event|listen", false},
             {"main", "plugin:event|Listen", false},
             {"main", "plugin:window|unminimize", true},
             {"prompter", "plugin:speech|start", true},
             {"prompter", "plugin:screen|start", false},
         }) {
        auto r = g.check(c.window, c.command);
        EXPECT_EQ(r.ok(), c.allowed) << c.window << " " << c.command;
        // The second condition protects the error() call: if a command that should be refused is
        // allowed, the check above has already reported it and there is no error to read.
        if (!c.allowed && !r.ok()) {
            EXPECT_EQ(r.error().text(), "Command " + c.command + " not allowed by ACL");
        }
    }

    auto spawn = g.check("main", "plugin:shell|spawn");
    ASSERT_TRUE(spawn.ok());
    // Each inner list of pairs becomes a JSON object, so the expected value is an array of one
    // object with three keys. A second permitted program or an extra key would fail the
    // comparison.
    EXPECT_EQ(spawn.value()["command"],
              nlohmann::json::array(
                  {{{"args", true}, {"name", "bin/velmora-ffmpeg"}, {"sidecar", true}}}));
    auto open_url = g.check("main", "plugin:opener|open_url");
    ASSERT_TRUE(open_url.ok());
    // The scope arrives as two separate lists, "plugin" and "command", which are counted apart and
    // not merged.
    EXPECT_EQ(open_url.value()["plugin"].size(), 4u);
    EXPECT_EQ(open_url.value()["command"].size(), 2u);
    EXPECT_EQ(open_url.value()["command"][0]["url"], "x-apple.systempreferences:*");
    auto fs = g.check("prompter", "plugin:fs|read_file");
    ASSERT_TRUE(fs.ok());
    EXPECT_EQ(fs.value()["plugin"].size(), 9u);
    // A command can be granted without any scope; the check then succeeds with a null value.
    EXPECT_TRUE(g.check("main", "plugin:app|version").value().is_null());
}
