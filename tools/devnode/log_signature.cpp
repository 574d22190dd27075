/*
 * Checks the signature of log service requests by computing it again. CheckV4Request parses the
 * Authorization header, finds the credential by its key id, tests the headers one by one and
 * finally compares the header with what V4AuthorizationOf builds for the same request. That
 * signature is made in three layers: a canonical text of the request, a string to sign that holds
 * its digest, and an HMAC under a key derived from the secret. The functions keep no state, and
 * the result depends only on the arguments.
 */
#include "tools/devnode/log_signature.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pc::devnode {
namespace {

constexpr const char* kAlgorithm = "SLS4-HMAC-SHA256";
constexpr const char* kSignatureMethod = "hmac-sha256";

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  // For text of blanks only there is no first character to start from; inner blanks of other text
  // are kept.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xAF gives "af".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

// Returns the 32 raw bytes, not hex, because the result also serves as the key of the next HMAC
// step.
std::string Hmac(const std::string& key, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Percent-encoding of everything but the unreserved characters, hex digits in upper case.
std::string UriEncode(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned keeps the digit index between 0 and 15. "a/b c" becomes "a%2Fb%20c".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Expects a name already in lower case; the headers that pass here are the ones the signature
// covers.
bool IsSignedHeader(const std::string& lower) {
  return lower == "content-type" || lower == "content-md5" || lower == "host" || lower.starts_with("x-log-") ||
         lower.starts_with("x-acs-");
}

// "yyyymmddThhmmssZ"
bool IsV4DateTime(const std::string& s) {
  // The length is tested first, so the fixed positions read here and below exist.
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return false;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool SameText(const std::string& a, const std::string& b) {
  // The comparison takes the same time wherever the texts differ. It reads equally many bytes from
  // both, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

LogRefusal Refusal(int status, std::string code, std::string message) {
  return {status, std::move(code), std::move(message)};
}

}  // namespace

std::optional<V4Authorization> ParseV4Authorization(const std::string& value) {
  const std::string prefix = std::string(kAlgorithm) + " Credential=";
  if (!value.starts_with(prefix)) return std::nullopt;
  const std::string rest = value.substr(prefix.size());
  const size_t comma = rest.find(",Signature=");
  if (comma == std::string::npos) return std::nullopt;
  // <id>/<date>/<region>/sls/aliyun_v4_request
  std::vector<std::string> parts;
  std::string credential = rest.substr(0, comma);
  // Cuts off one piece per slash and leaves the last in `credential`, pushed after the loop:
  // "a/b/c" gives a, b and then c. Empty pieces are kept, so the count of five holds the layout
  // strictly.
  for (size_t slash; (slash = credential.find('/')) != std::string::npos; credential.erase(0, slash + 1)) {
    parts.push_back(credential.substr(0, slash));
  }
  parts.push_back(credential);
  if (parts.size() != 5 || parts[0].empty() || parts[3] != "sls" || parts[4] != "aliyun_v4_request") {
    return std::nullopt;
  }
  // Date and region are passed on as found; CheckV4Request compares the date with x-log-date.
  return V4Authorization{parts[0], parts[1], parts[2], rest.substr(comma + std::string(",Signature=").size())};
}

std::string V4CanonicalRequestOf(const NodeRequest& req) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : req.QueryPairs()) query.emplace_back(UriEncode(Trim(k)), UriEncode(Trim(v)));
  // Sorting follows the encoding, so the order is that of the encoded text and does not depend on
  // how the client arranged its query.
  std::sort(query.begin(), query.end());
  std::string canonical = req.method + "\n" + req.path + "\n";
  for (size_t i = 0; i < query.size(); ++i) {
    // A parameter with an empty value appears as its bare name: b=2 and an empty a give "a&b=2".
    canonical += (i == 0 ? "" : "&") + query[i].first + (query[i].second.empty() ? "" : "=" + query[i].second);
  }
  canonical += "\n";

  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : req.headers) {
    std::string lower = Lower(k);
    if (IsSignedHeader(lower)) headers.emplace_back(std::move(lower), Trim(v));
  }
  // Sorted by lower-case name, so the order in which headers were sent does not affect the
  // signature.
  std::sort(headers.begin(), headers.end());
  std::string names;
  for (const auto& [k, v] : headers) {
    canonical += k + ":" + v + "\n";
    // Collects the signed names in the same order as the lines, for example "content-type;host".
    names += (names.empty() ? "" : ";") + k;
  }
  // Each header line already ends in a newline, so this one adds an empty line before the names.
  // The digest ties the body to the signature.
  return canonical + "\n" + names + "\n" + Sha256Hex(req.body);
}

std::string V4StringToSignOf(const NodeRequest& req, const std::string& region) {
  const std::string date_time = req.Header("x-log-date").value_or("");
  // The scope's date is the first eight characters of the timestamp; a missing header gives empty
  // text here, not an error.
  const std::string scope = date_time.substr(0, 8) + "/" + region + "/sls/aliyun_v4_request";
  return std::string(kAlgorithm) + "\n" + date_time + "\n" + scope + "\n" + Sha256Hex(V4CanonicalRequestOf(req));
}

std::string V4AuthorizationOf(const NodeRequest& req, const std::string& access_key_id, const std::string& secret,
                              const std::string& region) {
  const std::string date = req.Header("x-log-date").value_or("").substr(0, 8);
  // Each step keys the next: secret, then date, region, service and the closing word. The final
  // key thus fits just one day and region, and changing the order of the steps would change every
  // signature.
  std::string key = Hmac("aliyun_v4" + secret, date);
  key = Hmac(key, region);
  key = Hmac(key, "sls");
  key = Hmac(key, "aliyun_v4_request");
  const std::string signature = Hmac(key, V4StringToSignOf(req, region));
  // Builds the complete header value in the layout ParseV4Authorization reads, so the caller can
  // compare it as a whole.
  return std::string(kAlgorithm) + " Credential=" + access_key_id + "/" + date + "/" + region +
         "/sls/aliyun_v4_request,Signature=" +
         Hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

std::optional<LogRefusal> CheckV4Request(const NodeRequest& req, const std::map<std::string, LogCredential>& keys) {
  const std::string authorization = req.Header("Authorization").value_or("");
  const auto parsed = ParseV4Authorization(authorization);
  if (!parsed) return Refusal(401, "Unauthorized", "no v4 authorization");
  const auto known = keys.find(parsed->accessKeyId);
  // The lookup comes early because the token and signature checks below need the stored
  // credential.
  if (known == keys.end()) return Refusal(401, "Unauthorized", "unknown access key");
  const std::string date_time = req.Header("x-log-date").value_or("");
  // The shape is checked before the first eight characters are taken as the date.
  if (!IsV4DateTime(date_time)) return Refusal(400, "InvalidDate", "x-log-date missing or malformed");
  if (parsed->date != date_time.substr(0, 8)) return Refusal(400, "InvalidDate", "x-log-date is not the scope's date");
  // An absent header is an empty optional, which equals no text, so it is refused like a wrong
  // value. The digest and size checks below work the same way.
  if (req.Header("x-log-signaturemethod") != kSignatureMethod) {
    return Refusal(400, "InvalidSignatureMethod", "x-log-signaturemethod is not hmac-sha256");
  }
  if (req.Header("x-log-apiversion").value_or("").empty()) {
    return Refusal(400, "MissingAPIVersion", "no x-log-apiversion");
  }
  if (!req.Header("Content-Type") || !req.Header("Host")) {
    return Refusal(400, "MissingHeader", "no content-type or host");
  }
  if (req.Header("x-log-content-sha256") != Sha256Hex(req.body)) {
    return Refusal(400, "InvalidContent", "body digest does not match");
  }
  // The header must be the body's byte count in plain decimal: a body of 12 bytes needs "12".
  if (req.Header("x-log-bodyrawsize") != std::to_string(req.body.size())) {
    return Refusal(400, "InvalidContent", "x-log-bodyrawsize does not match the body");
  }
  // An absent token header counts as empty text, so a credential with an empty token accepts
  // requests that send none.
  if (req.Header("x-acs-security-token").value_or("") != known->second.token) {
    return Refusal(401, "Unauthorized", "security token does not match");
  }
  // Key id and region come from the parsed header, secret from the stored credential; a difference
  // anywhere in the value, not just in the signature part, is refused.
  if (!SameText(V4AuthorizationOf(req, parsed->accessKeyId, known->second.secret, parsed->region), authorization)) {
    return Refusal(403, "SignatureNotMatch", "signature does not match");
  }
  // No refusal means the request passed all the checks.
  return std::nullopt;
}

}  // namespace pc::devnode
