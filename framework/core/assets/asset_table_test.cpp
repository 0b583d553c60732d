/*
 * Tests the generated fixture table, the decompressor and the content types. File contents and
 * hashes are worked out again from the source files on disk, so a fault in the generator cannot
 * hide behind its own output. The lookup tests cover present keys, near misses and damaged
 * streams; the hash tests cover script files and inline scripts.
 */
#include "fixture_table.hpp"
#include "fw/assets/decompress.hpp"
#include "fw/assets/mime.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fw::assets {
namespace {

using testing::expected_sha256_source;
using testing::kFixtureKeys;
using testing::read_fixture;

const AssetTable& table() {
    return fw_assets_fixture_table();
}

TEST(AssetTable, EveryFileIsFoundAndDecompressesToItsSourceBytes) {
    // Equal counts, together with every key being found below, mean that the table holds no file
    // beyond the listed ones.
    EXPECT_EQ(table().size(), kFixtureKeys.size());
    for (std::string_view key : kFixtureKeys) {
        SCOPED_TRACE(key);
        const auto asset = table().find(key);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->path, key);
        const std::string source = read_fixture(key);
        // read_fixture gives an empty string for a file it cannot open, so this separates a
        // missing fixture from a wrong table entry.
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(asset->size, source.size());
        const auto bytes = decompress(*asset);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, source);
    }
}

TEST(AssetTable, OnlyExactKeysAreFound) {
    using namespace std::string_view_literals;
    // Keys are not normalised: case, a trailing or doubled slash and a bare folder name all miss.
    // The sv suffix matters for the entry with "\0", which keeps its length of 12; as a plain C
    // string it would shrink to the valid 11-character key.
    for (std::string_view miss : {""sv, "/"sv, "index.html"sv, "/INDEX.html"sv, "/index.htm"sv,
                                  "/index.html/"sv, "/assets"sv, "/assets/"sv, "/docs"sv,
                                  "/assets/nope.js"sv, "/index.html\0"sv, "//index.html"sv}) {
        EXPECT_FALSE(table().find(miss).has_value()) << '"' << miss << '"';
    }
}

TEST(AssetTable, ACorruptStreamDoesNotDecompress) {
    const auto asset = table().find("/index.html");
    ASSERT_TRUE(asset.has_value());
    // Keeps the first half of the stream, so the decoder runs out of input before the end.
    const std::vector<std::uint8_t> cut(asset->compressed.begin(),
                                        asset->compressed.begin() + asset->compressed.size() / 2);
    EXPECT_FALSE(decompress({asset->path, cut, asset->size}).has_value());
    // The right stream with a wrong recorded size is refused too, not truncated or padded.
    EXPECT_FALSE(decompress({asset->path, asset->compressed, asset->size - 1}).has_value());
}

TEST(AssetTable, FileScriptHashesCoverExactlyTheScriptFiles) {
    std::vector<std::string> expected{expected_sha256_source(read_fixture("/assets/app.js")),
                                      expected_sha256_source(read_fixture("/assets/worker.mjs"))};
    std::vector<std::string> actual(table().file_script_hashes().begin(),
                                    table().file_script_hashes().end());
    // Both lists are sorted because the table promises no order for these hashes.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
    for (const std::string& hash : actual) {
        // An opening quote, the 7 characters of "sha256-", 44 of base64 and a closing quote make
        // 53.
        EXPECT_EQ(hash.size(), 53u);
    }
}

TEST(AssetTable, PageHashesAreOverTheExactInnerTextOfInlineScripts) {
    // Whitespace and newlines inside the element count; the external script does not.
    const std::string theme = "\n      document.documentElement.dataset.theme = "
                              "localStorage.getItem(\"theme\") ?? \"dark\";\n    ";
    const std::string preload = "[\"/assets/worker.mjs\"]";

    const auto index = table().page_hashes("/index.html");
    // ASSERT, because the lines below index both elements. Document order puts the theme script
    // before the preload list.
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0].value, expected_sha256_source(theme));
    EXPECT_EQ(index[1].value, expected_sha256_source(preload));
    EXPECT_FALSE(index[0].is_style);
    EXPECT_FALSE(index[1].is_style);

    // The first two pages are files in the table without inline hashes and the third is not in it
    // at all. All give an empty span, so an empty result does not show whether a page exists.
    for (std::string_view page : {"/splash.html", "/docs/index.html", "/unknown.html"}) {
        EXPECT_TRUE(table().page_hashes(page).empty()) << page;
    }
}

TEST(MimeType, ByExtension) {
    // The less obvious rows: an upper-case extension still matches, a dot in a folder name
    // ("/v1.2/LICENSE") is no extension, and only the part after the last dot counts
    // ("/archive.tar.gz").
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"/assets/app.css", "text/css; charset=utf-8"},
        {"/icons.json", "application/json"},
        {"/favicon.svg", "image/svg+xml"},
        {"/logo.PNG", "image/png"},
        {"/f.woff", "font/woff"},
        {"/f.woff2", "font/woff2"},
        {"/f.ttf", "font/ttf"},
        {"/m.wasm", "application/wasm"},
        {"/licence.txt", "text/plain; charset=utf-8"},
        {"/favicon.ico", "image/x-icon"},
        {"/site.webmanifest", "application/manifest+json"},
        {"/LICENSE", "application/octet-stream"},
        {"/v1.2/LICENSE", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(mime_type(path), type) << path;
    }
}

} // namespace
} // namespace fw::assets
