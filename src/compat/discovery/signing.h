// The request signature of the node-search service:
// HMAC-SHA256(secret, METHOD \n path \n canonical query \n timestamp \n nonce), lowercase hex.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::discovery {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "k=v" of the raw texts, sorted in byte order, joined with "&"; no pairs → "".
std::string CanonicalQuery(const QueryPairs& pairs);
// The standard form encoding: sorted by key, each part escaped (a space as "+"), joined with "&".
std::string EncodeQuery(const QueryPairs& pairs);
std::string Sign(std::string_view secret, std::string_view method, std::string_view path,
                 std::string_view canonical_query, std::string_view timestamp, std::string_view nonce);
// Key "2" with a non-blank second secret → the second secret; otherwise the trimmed first one.
std::string ResolveSecret(std::string_view secret1, std::string_view secret2, std::string_view key_id);

// Fills the buffer from the system's cryptographic random source; false when it fails.
using RandomSource = std::function<bool(unsigned char* out, size_t n)>;
bool SystemRandom(unsigned char* out, size_t n);
// 16 random bytes as 32 lowercase hex digits; nullopt when the source fails.
std::optional<std::string> NewNonce(const RandomSource& random);

// A value that can be signed unambiguously: no "&", "=" or control character.
bool IsSignableValue(std::string_view value);

}  // namespace pc::discovery
