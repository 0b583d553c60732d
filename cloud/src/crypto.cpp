/*
 * Wraps libsodium and OpenSSL behind functions that take and return strings used as byte buffers.
 * libsodium gives the random bytes, base64, password hashes and sealed boxes; OpenSSL gives SHA
 * and HMAC. The larger functions are built from the small ones: sealing draws a nonce and encodes
 * the result, and matching a one-time code runs through the HMAC and the digest comparison. init
 * has to succeed before the rest is used. Decoding and opening answer bad input with an empty
 * optional, while failures to start or to hash a password throw.
 */
#include "crypto.hpp"

#include <array>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <stdexcept>

namespace cloud::crypto {

void init() {
    // sodium_init returns 1 when it has already run, so only a negative result is an error and
    // calling init twice does no harm.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
}

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

// `bytes` counts the randomness, not the characters: 32 bytes give a text of 43.
std::string random_token(std::size_t bytes) {
    return base64url(random_bytes(bytes));
}

// Each character is drawn on its own with randombytes_uniform, which avoids the bias a plain
// remainder would give. The alphabet must not be empty, as there would be no character to index.
std::string random_text(std::size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    return out;
}

std::string random_digits(std::size_t length) {
    return random_text(length, "0123456789");
}

// 16 random bytes, so 32 hex characters.
std::string random_id() {
    return hex(random_bytes(16));
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a negative char would shift to a negative index. The byte 0xAF
    // gives 10 and 15, so "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    // The length libsodium reports includes the closing zero byte, which the resize below cuts
    // off: 16 bytes ask for 23 and leave 22 characters.
    std::string out(
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

static std::optional<std::string> decode64(std::string_view text, int variant) {
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // always enough.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // The first nullptr means no character is skipped, not even a line end; the second makes
    // anything left over after the decoded part a failure.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, variant) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    return decode64(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64_decode(std::string_view text) {
    return decode64(text, sodium_base64_VARIANT_ORIGINAL);
}

static constexpr char base32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Writes no `=` padding. Old bits are left to run off the top of `buffer`, since only the lowest
// `bits` of it are read.
std::string base32(std::string_view bytes) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += base32_alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Fewer than five bits remain, so they are filled up with zeros on the right. For "f"
    // (01100110) the loop writes 01100 as M, and the remaining 110 becomes 11000, which is Y.
    if (bits > 0)
        out += base32_alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

// Accepts what people type: lower case, and spaces or `=` anywhere. "my" gives 12 and 24, together
// 408 in ten bits; shifted right by two that is 102, "f", and the two spare bits are dropped.
std::optional<std::string> base32_decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == ' ')
            continue;
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        // The length 32 leaves out the array's closing zero, so a zero byte in the text is refused
        // like any other stray character.
        const char* at = std::char_traits<char>::find(base32_alphabet, 32, upper);
        if (!at)
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<unsigned>(at - base32_alphabet);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 255);
            bits -= 8;
        }
    }
    return out;
}

std::string sha256(std::string_view data) {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Hashes data that comes in pieces: update any number of times, then hex once.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(const char* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

// Finishes the digest, after which the context takes no more data.
std::string Sha256::hex() {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_),
                       reinterpret_cast<unsigned char*>(out.data()), &length);
    return crypto::hex(out);
}

std::string sha256_hex(std::string_view data) {
    return hex(sha256(data));
}

static std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length);
    // `length` is what the chosen digest wrote, 20 bytes for SHA-1 and 32 for SHA-256, not the
    // size of the array.
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    return hex(hmac(EVP_sha256(), key, data));
}

std::string hmac_sha1_base64(std::string_view key, std::string_view data) {
    const std::string mac = hmac(EVP_sha1(), key, data);
    std::string out(sodium_base64_encoded_len(mac.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(mac.data()),
                      mac.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool equal(std::string_view a, std::string_view b) {
    // Compare digests, so texts of different lengths take the same time too.
    std::string da = sha256(a), db = sha256(b);
    // sodium_memcmp doesn't stop at the first difference, and both digests are 32 bytes, so one
    // length serves for both.
    return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

// The result is text that carries its own salt and cost settings, so verify_password needs nothing
// else, and hashing the same password twice gives different texts.
std::string hash_password(std::string_view password) {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Out of memory while hashing a password");
    return out.data();
}

bool verify_password(std::string_view stored, std::string_view password) {
    // libsodium reads the stored hash up to a zero byte, which a string_view doesn't promise; the
    // copy has one.
    std::string text(stored);
    return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

// `secret` is the raw key, not its base32 form, and `step` is the count of 30-second periods.
std::string totp(std::string_view secret, std::int64_t step) {
    std::array<char, 8> counter{};
    // Filled from the last byte to the first, as the HMAC is taken over the counter in big-endian
    // order.
    for (int i = 7; i >= 0; --i) {
        counter[static_cast<std::size_t>(i)] = static_cast<char>(step & 255);
        step >>= 8;
    }
    std::string mac = hmac(EVP_sha1(), secret, std::string_view(counter.data(), counter.size()));
    // The low four bits of the last SHA-1 byte pick where to read. The offset is at most 15, so
    // the four bytes end at index 18, inside the 20. The 0x7f clears the top bit and keeps the
    // number positive.
    int offset = static_cast<unsigned char>(mac[19]) & 15;
    std::uint32_t value = ((static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) |
                          (static_cast<unsigned char>(mac[offset + 1]) << 16) |
                          (static_cast<unsigned char>(mac[offset + 2]) << 8) |
                          static_cast<unsigned char>(mac[offset + 3]);
    std::string digits = std::to_string(value % 1000000);
    // Puts back the leading zeros the number lost: 42 becomes "000042".
    return std::string(6 - digits.size(), '0') + digits;
}

std::optional<std::int64_t> totp_match(std::string_view secret, std::string_view code,
                                       std::int64_t now_seconds) {
    std::int64_t step = now_seconds / 30;
    std::optional<std::int64_t> found;
    // Allows for a clock one period off: at second 95 the step is 3, and 2, 3 and 4 are tried. The
    // loop doesn't stop at a match, and the latest matching step is returned.
    for (std::int64_t s = step - 1; s <= step + 1; ++s)
        if (equal(totp(secret, s), code))
            found = s;
    return found;
}

// `key` must hold 32 bytes, since only its pointer is passed on. The fresh nonce goes in front of
// the box because open needs it, and it makes equal texts seal differently.
std::string seal(std::string_view key, std::string_view plain) {
    std::string nonce = random_bytes(crypto_secretbox_NONCEBYTES);
    std::string box(plain.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          reinterpret_cast<const unsigned char*>(nonce.data()),
                          reinterpret_cast<const unsigned char*>(key.data()));
    return base64url(nonce + box);
}

std::optional<std::string> open(std::string_view key, std::string_view sealed) {
    auto bytes = base64url_decode(sealed);
    // Also keeps the subtraction below from wrapping under zero. Exactly nonce plus MAC is a
    // sealed empty text.
    if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    std::string plain(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                      '\0');
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    // Fails on a wrong key as well as on any changed byte, so a text that comes back is the one
    // that was sealed.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   data + crypto_secretbox_NONCEBYTES,
                                   bytes->size() - crypto_secretbox_NONCEBYTES, data,
                                   reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return std::nullopt;
    return plain;
}

} // namespace cloud::crypto
