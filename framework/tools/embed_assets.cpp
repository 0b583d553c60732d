// fw_embed_assets <dist_dir> <out_cpp> <out_blob> <cpp_function_name>
//
// Compiles a web build folder into an asset table: one blob of brotli streams and a small C++
// file that pulls the blob in with .incbin and defines
// `const fw::assets::AssetTable& <cpp_function_name>()`. The build runs it every time: when no
// input changed since the last run (see fingerprint.hpp) it returns at once, and it rewrites an
// output only when its content changes.

#include "dist_scan.hpp"
#include "file_output.hpp"
#include "fingerprint.hpp"
#include "perfect_hash_builder.hpp"
#include "prepare_files.hpp"
#include "source_hash.hpp"
#include "table_source.hpp"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fw::embed;

struct Arguments {
    fs::path dist;
    fs::path out_cpp;
    fs::path out_blob;
    std::string function_name;
};

int fail(const std::string& message) {
    std::cerr << "fw_embed_assets: " << message << '\n';
    return 1;
}

struct Assembled {
    std::string blob;
    TableSource source;
};

Assembled assemble(const Arguments& args, const std::vector<DistFile>& files,
                   std::vector<PreparedFile>& prepared, const PerfectHash& phf) {
    Assembled out;
    TableSource& t = out.source;
    t.function_name = args.function_name;
    t.blob_path = fs::absolute(args.out_blob).lexically_normal();
    t.key = phf.key;
    t.displacements = phf.displacements;
    t.entries_by_slot.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        PreparedFile& file = prepared[i];
        t.entries_by_slot[phf.slot_of_key[i]] = {files[i].key, out.blob.size(),
                                                 file.compressed.size(), file.size};
        out.blob += file.compressed;
        if (file.script_hash) {
            t.file_script_hashes.push_back(std::move(*file.script_hash));
        }
        if (file.page) {
            t.pages.push_back({files[i].key, std::move(*file.page)});
        }
    }
    t.blob_sha256 = sha256_hex(out.blob);
    return out;
}

int run(const Arguments& args) {
    if (!is_identifier(args.function_name)) {
        return fail("not a C identifier: " + args.function_name);
    }
    const DistScan scan = scan_dist(args.dist);
    if (!scan.error.empty()) {
        return fail(scan.error);
    }
    const std::string fingerprint =
        inputs_fingerprint(args.dist.string() + ' ' + args.out_cpp.string() + ' ' +
                               args.out_blob.string() + ' ' + args.function_name,
                           scan);
    fs::path fingerprint_path = args.out_cpp;
    fingerprint_path += ".inputs";
    std::error_code ec;
    if (read_file(fingerprint_path) == fingerprint && fs::exists(args.out_cpp, ec) &&
        fs::exists(args.out_blob, ec)) {
        return 0;
    }
    std::vector<PreparedFile> prepared = prepare_files(scan.files);
    for (const PreparedFile& file : prepared) {
        if (!file.error.empty()) {
            return fail(file.error);
        }
    }
    std::vector<std::string> keys;
    keys.reserve(scan.files.size());
    for (const DistFile& file : scan.files) {
        keys.push_back(file.key);
    }
    const auto phf = build_perfect_hash(keys);
    if (!phf) {
        return fail("no perfect hash found for the files of " + args.dist.string());
    }
    const Assembled assembled = assemble(args, scan.files, prepared, *phf);
    // The blob goes first: the source names its digest, so it must never be newer than the blob.
    if (auto error = write_if_changed(args.out_blob, assembled.blob); !error.empty()) {
        return fail(error);
    }
    if (auto error = write_if_changed(args.out_cpp, table_source(assembled.source));
        !error.empty()) {
        return fail(error);
    }
    // Recorded last, so an interrupted run is simply redone.
    if (auto error = write_if_changed(fingerprint_path, fingerprint); !error.empty()) {
        return fail(error);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: fw_embed_assets <dist_dir> <out_cpp> <out_blob> <cpp_function_name>\n";
        return 2;
    }
    return run({argv[1], argv[2], argv[3], argv[4]});
}
