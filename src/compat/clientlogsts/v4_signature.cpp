/*
 * Builds the Authorization value for a log service request. The request is first flattened into a
 * canonical text with encoded, sorted query pairs and lower-case, sorted headers. The hash of that
 * text, the time and a scope of date, region and service form the string to sign, which is signed
 * with a key derived from the same scope. One time string must serve both the signature and the
 * request.
 */
#include "compat/clientlogsts/v4_signature.h"

#include <algorithm>
#include <ctime>

#include "compat/clientlogsts/digest.h"
#include "tools/text/text.h"

namespace pc::clientlogsts {
namespace {

constexpr std::string_view kV4Service = "sls";
constexpr std::string_view kV4Terminator = "aliyun_v4_request";
constexpr std::string_view kV4KeyPrefix = "aliyun_v4";

// Escapes byte by byte, so a space becomes %20, a slash %2F, and a multi-byte UTF-8 character one
// escape per byte.
std::string UriEscape(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> SortedHeaders(const V4Request& req) {
  std::vector<std::pair<std::string, std::string>> h;
  for (const auto& [k, v] : req.headers) h.emplace_back(text::ToLowerAscii(k), text::Trimmed(v));
  std::sort(h.begin(), h.end());
  return h;
}

}  // namespace

std::string V4DateTime(int64_t unix_ms) {
  // The division drops the milliseconds: 1700000000123 gives 20231114T221320Z.
  const std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

std::string V4CanonicalRequest(const V4Request& req) {
  // Pairs sorted by their encoded key; a pair without a value is written as its key alone.
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : req.query) query.emplace_back(UriEscape(text::Trimmed(k)), UriEscape(text::Trimmed(v)));
  std::sort(query.begin(), query.end());
  std::string out = req.method + "\n" + req.path + "\n";
  for (size_t i = 0; i < query.size(); ++i) {
    // The pairs (b, empty) and (a, "x y") come out as a=x%20y&b.
    out += (i ? "&" : "") + query[i].first + (query[i].second.empty() ? "" : "=" + query[i].second);
  }
  out += "\n";
  const auto headers = SortedHeaders(req);
  std::string names;
  for (const auto& [k, v] : headers) {
    out += k + ":" + v + "\n";
    names += (names.empty() ? "" : ";") + k;
  }
  out += "\n" + names + "\n" + req.payloadSha256Hex;
  return out;
}

std::string V4Authorization(const V4Request& req, std::string_view access_key_id, std::string_view secret,
                            std::string_view region, std::string_view date_time) {
  // The leading eight characters are the day, 20231114 in 20231114T221320Z, so date_time must have
  // the form V4DateTime produces.
  const std::string date(date_time.substr(0, 8));
  const std::string scope = date + "/" + std::string(region) + "/" + std::string(kV4Service) + "/" +
                            std::string(kV4Terminator);
  const std::string to_sign = std::string(kV4Algorithm) + "\n" + std::string(date_time) + "\n" + scope + "\n" +
                              Sha256Hex(V4CanonicalRequest(req));
  // Each digest is the key of the next step, so the order of date, region, service and terminator
  // is fixed.
  std::string key = HmacSha256(std::string(kV4KeyPrefix) + std::string(secret), date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, kV4Service);
  key = HmacSha256(key, kV4Terminator);
  return std::string(kV4Algorithm) + " Credential=" + std::string(access_key_id) + "/" + scope +
         ",Signature=" + HexOf(HmacSha256(key, to_sign));
}

}  // namespace pc::clientlogsts
