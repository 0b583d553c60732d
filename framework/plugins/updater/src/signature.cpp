/*
 * Checks minisign signatures with libsodium and compares version numbers. verify_signature takes
 * the key and signature files as base64 text, unwraps each, splits it into lines and decodes the
 * base64 lines inside; then it checks two signatures, one over the data or its digest and one over
 * the first signature with the trusted comment, and both must hold. newer stands apart from this
 * and treats text it can't read as not newer.
 */
#include "fw/plugins/updater.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sodium.h>

namespace fw::plugins::updater {
namespace {

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    // Four characters give three bytes, so the text's length is always room enough; len then cuts
    // the rest off.
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// A closing newline adds no empty line: "a\nb\n" gives two. Empty lines in between are kept, as
// the caller picks lines by number.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(std::move(line));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace

Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                              std::string_view pubkey_b64, const Digest* digest) {
    if (sodium_init() < 0)
        return fail("The signature checker couldn't start.");
    auto key_file = base64(pubkey_b64);
    auto sig_file = base64(signature_b64);
    if (!key_file || !sig_file)
        return fail("The update's signature or the program's key isn't readable.");
    auto key_lines =
        lines(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
    auto sig_lines =
        lines(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
    // Key file: a comment, then the key. Signature file: a comment, the signature, the trusted
    // comment, the global signature; hence at least 2 and 4 lines.
    if (key_lines.size() < 2 || sig_lines.size() < 4)
        return fail("The update's signature or the program's key isn't readable.");
    auto key = base64(key_lines[1]);
    auto sig = base64(sig_lines[1]);
    auto global = base64(sig_lines[3]);
    // Key: "Ed", key id (8), public key (32). Signature: "Ed" or "ED", key id (8), signature (64).
    if (!key || key->size() != 42 || !sig || sig->size() != 74 || !global || global->size() != 64 ||
        std::memcmp(key->data(), "Ed", 2) != 0)
        return fail("The update's signature or the program's key isn't readable.");
    // The id only tells which key was used and gives a clearer error; the proof is in the checks
    // below.
    if (std::memcmp(key->data() + 2, sig->data() + 2, 8) != 0)
        return fail("The update is signed with another key.");
    // Both skip 2 bytes of method and 8 of key id: 10 + 32 makes the 42 checked above, 10 + 64 the
    // 74.
    const std::uint8_t* pk = key->data() + 10;
    const std::uint8_t* signature = sig->data() + 10;
    int ok = -1;
    if (std::memcmp(sig->data(), "ED", 2) == 0) {
        // The prehashed form signs the BLAKE2b-512 digest of the file.
        Digest taken;
        // A digest passed in isn't compared with data, so the caller must have taken it from the
        // same bytes.
        if (digest)
            taken = *digest;
        else
            crypto_generichash(taken.data(), taken.size(), data.data(), data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(signature, taken.data(), taken.size(), pk);
    } else if (std::memcmp(sig->data(), "Ed", 2) == 0) {
        ok = crypto_sign_verify_detached(signature, data.data(), data.size(), pk);
    } else {
        return fail("The update's signature uses a method this program doesn't know.");
    }
    if (ok != 0)
        return fail("The update's signature doesn't match: it wasn't made by Velmora's maker.");
    // The trusted comment is signed together with the signature.
    const std::string prefix = "trusted comment: ";
    if (!sig_lines[2].starts_with(prefix))
        return fail("The update's signature isn't readable.");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix.
    std::vector<std::uint8_t> signed_part(signature, signature + 64);
    signed_part.insert(signed_part.end(), sig_lines[2].begin() + prefix.size(), sig_lines[2].end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), pk) !=
        0)
        return fail("The update's signature doesn't match: it wasn't made by Velmora's maker.");
    return {};
}

bool newer(std::string_view a, std::string_view b) {
    auto parse = [](std::string_view v, std::array<unsigned long long, 3>& n, std::string& pre) {
        if (v.starts_with("v"))
            v.remove_prefix(1);
        // The build part goes first because it may contain a dash: in "1.2.0+a-b" the "b" would
        // otherwise pass for a pre-release.
        if (auto plus = v.find('+'); plus != std::string_view::npos)
            v = v.substr(0, plus);
        if (auto dash = v.find('-'); dash != std::string_view::npos) {
            pre = std::string(v.substr(dash + 1));
            v = v.substr(0, dash);
        }
        for (int i = 0; i < 3; ++i) {
            auto dot = v.find('.');
            auto part = v.substr(0, dot);
            if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            n[i] = std::stoull(std::string(part));
            if (i < 2 && dot == std::string_view::npos)
                return false;
            v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
        }
        return v.empty();
    };
    std::array<unsigned long long, 3> na{}, nb{};
    std::string pa, pb;
    if (!parse(a, na, pa) || !parse(b, nb, pb))
        return false;
    // Arrays compare from the first number on, as numbers: 1.10.0 is above 1.9.9.
    if (na != nb)
        return na > nb;
    if (pa.empty() != pb.empty())
        return pa.empty(); // a release is newer than its pre-release
    return pa > pb;
}

} // namespace fw::plugins::updater
