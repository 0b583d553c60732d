/*
 * Runs resolve over request paths paired with the path of the asset that should answer, and over
 * an empty table, where nothing can. The fixture table supplies the assets, so the pairs depend on
 * which files it holds.
 */
#include "fixture_table.hpp"
#include "fw/assets/resolve.hpp"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace fw::assets {
namespace {

TEST(Resolve, RequestPathsAnswerWithTheirFileOrTheAppPage) {
    // The pairs reach each lookup step: "/splash/" loses its slash and matches with ".html",
    // "/docs" matches with "/index.html", and "/assets/nope.js" falls back to the root page.
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"/", "/index.html"},
        {"", "/index.html"},
        {"//", "/index.html"},
        {"/index.html", "/index.html"},
        {"/library/42/edit", "/index.html"}, // a client-side route
        {"/splash", "/splash.html"},
        {"/splash/", "/splash.html"},
        {"splash", "/splash.html"},
        {"/splash.html", "/splash.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.js/", "/assets/app.js"},
        {"/assets/nope.js", "/index.html"},
        {"/assets/", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/docs/index", "/docs/index.html"},
        {"/LICENSE", "/LICENSE"},
    };
    for (const auto& [request, expected] : cases) {
        const auto asset = resolve(fw_assets_fixture_table(), request);
        ASSERT_TRUE(asset.has_value()) << '"' << request << '"';
        EXPECT_EQ(asset->path, expected) << '"' << request << '"';
    }
}

TEST(Resolve, NothingAnswersWithoutAnAppPage) {
    EXPECT_FALSE(resolve(AssetTable{}, "/").has_value());
    EXPECT_FALSE(resolve(AssetTable{}, "/splash").has_value());
}

} // namespace
} // namespace fw::assets
