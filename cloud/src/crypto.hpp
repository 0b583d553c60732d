#pragma once
// The service's few cryptographic tools: random tokens, digests, password hashes, one-time
// passwords and sealing of secrets kept in the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud::crypto {

// Makes sure libsodium is ready; call once at start (safe to call again).
void init();

std::string random_bytes(std::size_t count);
// A token of `bytes` random bytes as unpadded base64url text.
std::string random_token(std::size_t bytes = 32);
// Random text over an alphabet, for codes people type.
std::string random_text(std::size_t length, std::string_view alphabet);
std::string random_digits(std::size_t length);
// 32 random hex digits, for identifiers.
std::string random_id();

std::string hex(std::string_view bytes);
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::optional<std::string> base64_decode(std::string_view text);
std::string base32(std::string_view bytes);
std::optional<std::string> base32_decode(std::string_view text);

std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// SHA-256 over data given piece by piece, for files too large to hold.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, std::size_t size);
    std::string hex(); // lower-case; ends the sum
  private:
    void* context_;
};
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// HMAC-SHA1 in standard Base64: the password form of time-limited TURN credentials.
std::string hmac_sha1_base64(std::string_view key, std::string_view data);

// Compares without leaking where the texts differ.
bool equal(std::string_view a, std::string_view b);

// Argon2id in libsodium's string form (salt and cost inside).
std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored, std::string_view password);

// RFC 6238: six digits, 30-second steps, HMAC-SHA1.
std::string totp(std::string_view secret, std::int64_t step);
// The step whose code matches within one step either side of `now`, if any.
std::optional<std::int64_t> totp_match(std::string_view secret, std::string_view code,
                                       std::int64_t now_seconds);

// Authenticated encryption of small secrets with a 32-byte key; text in, base64url out.
std::string seal(std::string_view key, std::string_view plain);
std::optional<std::string> open(std::string_view key, std::string_view sealed);

} // namespace cloud::crypto
