#pragma once

// The table generated at build time from testdata/dist, and helpers that read the same files
// straight from disk so the tests compare against an independent source.

#include "fw/assets/asset_table.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <string>
#include <string_view>

const fw::assets::AssetTable& fw_assets_fixture_table();

namespace fw::assets::testing {

inline std::string read_fixture(std::string_view key) {
    std::ifstream in(std::string(FW_ASSETS_TESTDATA) + std::string(key), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string expected_sha256_source(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::array<unsigned char, 45> base64{};
    EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), 44) + "'";
}

// Every file of testdata/dist by its key.
inline constexpr std::array<std::string_view, 8> kFixtureKeys{
    "/LICENSE",
    "/assets/app.css",
    "/assets/app.js",
    "/assets/worker.mjs",
    "/docs/index.html",
    "/index.html",
    "/notes/read me \xc3\xbc.txt",
    "/splash.html",
};

} // namespace fw::assets::testing
