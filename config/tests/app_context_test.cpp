/*
 * Checks the context built from the real compiled-in configuration against literal values, then
 * the version and URL parsers against small tables of good and bad text. The first two tests read
 * the shared ctx() fixture, so a deliberate change to the configuration's JSON needs the matching
 * expectation changed here. The parser test needs no context.
 */
#include "config/app_context.hpp"
#include "context_fixture.hpp"

#include <gtest/gtest.h>

TEST(AppContext, IdentityPackageAndWindowTable) {
    const auto& c = ctx();
    EXPECT_EQ(c.identity.product_name, "Velmora");
    EXPECT_EQ(c.identity.main_binary_name, "Velmora");
    EXPECT_EQ(c.identity.version, "0.1.16");
    EXPECT_EQ(c.identity.identifier, "com.nordquill.velmora");
    EXPECT_EQ(c.package.name, "Velmora");
    EXPECT_EQ(c.package.crate_name, "app");
    EXPECT_EQ(c.package.version.major, 0u);
    EXPECT_EQ(c.package.version.minor, 1u);
    EXPECT_EQ(c.package.version.patch, 16u);
    EXPECT_TRUE(c.package.version.pre.empty() && c.package.version.build.empty());
    EXPECT_EQ(c.package.authors.size(), 1u);

    // ASSERT rather than EXPECT, because windows[0] below must not be read from an empty list.
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& main = c.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Velmora");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 560);
    // window_from reads no maximum size, so this stays unset.
    EXPECT_FALSE(main.max_width.has_value());
    EXPECT_TRUE(main.center);
    // These differ from the fallbacks in window_from, where visible and file_drop are true and
    // zoom_hotkeys is false, so they show that the keys are really read.
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.file_drop);
    EXPECT_TRUE(main.zoom_hotkeys);
    // Neither value is set by window_from; both are WindowConfig's own defaults.
    EXPECT_TRUE(main.resizable && main.decorations);
}

TEST(AppContext, BuildBundleSwitchesPluginsAndIcon) {
    const auto& c = ctx();
    EXPECT_EQ(c.build.dev_url.scheme, "http");
    EXPECT_EQ(c.build.dev_url.host, "localhost");
    EXPECT_EQ(c.build.dev_url.port, 3000);
    EXPECT_EQ(c.build.frontend_dist, "../dist");
    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
    EXPECT_EQ(c.bundle.external_bin, std::vector<std::string>{"bin/velmora-ffmpeg"});

    EXPECT_TRUE(c.security.modify_page_policy);
    EXPECT_FALSE(c.security.freeze_prototype);
    EXPECT_FALSE(c.security.isolation);
    // This is the list in the security section, a different field from the context's own map of
    // window labels to permissions.
    EXPECT_TRUE(c.security.capabilities.empty());
    EXPECT_FALSE(c.security.asset_protocol_switch);
    EXPECT_EQ(c.security.asset_scope.allow,
              (std::vector<std::string>{"$APPDATA/library/**", "$APPDATA/library/**/.*"}));
    EXPECT_TRUE(c.security.asset_scope.deny.empty());
    EXPECT_FALSE(c.app.global_page_api || c.app.private_platform_api || c.app.linux_app_id ||
                 c.app.tray_icon);

    ASSERT_EQ(c.plugins.size(), 2u);
    EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"velmora"}));
    // Stops the test before index 2 is used: reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(c.plugins["deep-link"]["mobile"].size(), 3u);
    EXPECT_EQ(c.plugins["deep-link"]["mobile"][2]["host"], "signed-in");
    EXPECT_EQ(c.plugins["deep-link"]["mobile"][2]["appLink"], false);
    EXPECT_EQ(c.plugins["updater"]["endpoints"].size(), 1u);
    EXPECT_EQ(c.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);

    EXPECT_EQ(c.default_icon.width, 32);
    EXPECT_EQ(c.default_icon.height, 32);
    // 32 × 32 pixels × 4 bytes, in step with the width and height above.
    EXPECT_EQ(c.default_icon.rgba.size(), 4096u);
    EXPECT_EQ(c.security.csp.size(), 12u);
    // The development value must be the release value plus exactly this suffix, so an edit to one
    // policy's connect-src has to be repeated in the other.
    EXPECT_EQ(c.security.dev_csp.at("connect-src"),
              c.security.csp.at("connect-src") + " ws://localhost:* http://localhost:*");
}

TEST(AppContext, VersionAndUrlParsing) {
    struct VersionCase {
        const char* text;
        bool ok;
    };
    // The bad cases each hit a different check: a missing second dot, a leading zero, a letter
    // among the digits, an empty pre-release after the dash, and empty text, which has no dots.
    // The text is streamed so that a failure names its case.
    for (auto [text, ok] : std::vector<VersionCase>{{"0.1.16", true},
                                                    {"1.2.3-beta.1+build5", true},
                                                    {"1.2", false},
                                                    {"01.2.3", false},
                                                    {"1.2.x", false},
                                                    {"1.2.3-", false},
                                                    {"", false}})
        EXPECT_EQ(config::parse_version(text).has_value(), ok) << text;

    struct UrlCase {
        const char* text;
        bool ok;
    };
    // The second case has neither port nor path and still passes. The bad ones have an empty host
    // once ":80" is cut off, no "://", and a port above 65535.
    for (auto [text, ok] : std::vector<UrlCase>{{"http://localhost:3000/", true},
                                                {"https://velmora.example", true},
                                                {"http://:80/", false},
                                                {"localhost:3000", false},
                                                {"http://host:99999/", false}})
        EXPECT_EQ(config::parse_url(text).has_value(), ok) << text;
}
