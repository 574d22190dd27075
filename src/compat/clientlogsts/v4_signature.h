// Version 4 of the log service's request signature: HMAC-SHA256 over a canonical request, with a
// signing key derived from the secret, the date, the region and the service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::clientlogsts {

inline constexpr std::string_view kV4Algorithm = "SLS4-HMAC-SHA256";
// The x-log-signaturemethod header of a request signed this way.
inline constexpr std::string_view kV4SignatureMethod = "hmac-sha256";

struct V4Request {
  std::string method;  // upper case
  std::string path;    // already escaped as sent
  std::vector<std::pair<std::string, std::string>> query;
  // Every header that is signed, names in any case: each one sent of content-type, content-md5,
  // host and the x-log- and x-acs- ones (the service signs exactly those it receives).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payloadSha256Hex;
};

// "yyyymmddThhmmssZ" of a Unix time in milliseconds.
std::string V4DateTime(int64_t unix_ms);

std::string V4CanonicalRequest(const V4Request& req);
// The Authorization header value.
std::string V4Authorization(const V4Request& req, std::string_view access_key_id, std::string_view secret,
                            std::string_view region, std::string_view date_time);

}  // namespace pc::clientlogsts
