/*
 * Turns request parameters into the signed text and the URL query, and computes the signature over
 * the former. The two forms differ: the signature covers raw key=value texts, while the URL
 * carries escaped ones. Raw text has no escaping to keep pairs apart, so values have to pass
 * IsSignableValue before they are signed.
 */
#include "compat/discovery/signing.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "tools/text/text.h"

namespace pc::discovery {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned keeps std::isalnum defined and the kUpper indexes in range from 0x80
  // up.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpper[c >> 4];
      out += kUpper[c & 15];
    }
  }
  return out;
}

}  // namespace

// Sorts the joined texts, not the keys alone: "a-b=1" comes before "a=1" because "-" is below "=",
// whereas EncodeQuery puts key "a" first.
std::string CanonicalQuery(const QueryPairs& pairs) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : pairs) parts.push_back(k + "=" + v);
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "&" : "") + parts[i];
  return out;
}

std::string EncodeQuery(const QueryPairs& pairs) {
  QueryPairs sorted = pairs;
  // The stable sort keeps pairs with equal keys in the order given.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

std::string Sign(std::string_view secret, std::string_view method, std::string_view path,
                 std::string_view canonical_query, std::string_view timestamp, std::string_view nonce) {
  std::string m(method);
  for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string text = m + "\n" + std::string(path) + "\n" + std::string(canonical_query) + "\n" +
                     std::string(timestamp) + "\n" + std::string(nonce);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  // SHA-256 yields 32 bytes, hence 64 digits.
  return Hex(mac, len);
}

std::string ResolveSecret(std::string_view secret1, std::string_view secret2, std::string_view key_id) {
  // The second secret is returned as it stands, without trimming.
  if (text::TrimSpace(key_id) == "2" && !text::IsBlank(secret2)) return std::string(secret2);
  return text::Trimmed(secret1);
}

bool SystemRandom(unsigned char* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

std::optional<std::string> NewNonce(const RandomSource& random) {
  unsigned char b[16];
  // Calling an empty std::function would throw, so a missing source counts as a failed one.
  if (!random || !random(b, sizeof b)) return std::nullopt;
  return Hex(b, sizeof b);
}

bool IsSignableValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Compared unsigned, so UTF-8 bytes from 0x80 up pass; as negative chars they would fall below
    // 0x20.
    unsigned char c = static_cast<unsigned char>(ch);
    return ch == '&' || ch == '=' || c < 0x20 || c == 0x7f;
  });
}

}  // namespace pc::discovery
