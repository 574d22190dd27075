// The log service's side of its version 4 request signature, as the development node's log stores
// check it. Written from the signature version's definition with OpenSSL's SHA-256 and HMAC
// directly, one step per function, and shares no code with the client's signing: a request is
// accepted only when both sides read the definition alike.
//
//   canonical request = method "\n" path "\n" canonical query "\n"
//                       (name ":" trimmed value "\n") for each signed header, by name
//                       "\n" signed names joined by ";" "\n" hex SHA-256 of the body
//   signed headers    = every header sent among content-type, content-md5, host, x-log-*, x-acs-*
//                       (names in lower case)
//   scope             = yyyymmdd "/" region "/sls/aliyun_v4_request"
//   string to sign    = "SLS4-HMAC-SHA256\n" x-log-date "\n" scope "\n" hex SHA-256 of the
//                       canonical request
//   signing key       = HMAC chain from "aliyun_v4" + secret over yyyymmdd, region, "sls",
//                       "aliyun_v4_request"
//   Authorization     = "SLS4-HMAC-SHA256 Credential=" key id "/" scope ",Signature=" hex HMAC of
//                       the string to sign
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tools/devnode/node_http.h"

namespace pc::devnode {

struct LogCredential {
  std::string secret;
  std::string token;
};

struct LogRefusal {
  int status = 401;
  std::string code;
  std::string message;
};

// The parts of an Authorization header of this version.
struct V4Authorization {
  std::string accessKeyId;
  std::string date;    // yyyymmdd of the scope
  std::string region;
  std::string signature;
};
std::optional<V4Authorization> ParseV4Authorization(const std::string& value);

std::string V4CanonicalRequestOf(const NodeRequest& req);
std::string V4StringToSignOf(const NodeRequest& req, const std::string& region);
// The Authorization header the request should carry when signed with this key.
std::string V4AuthorizationOf(const NodeRequest& req, const std::string& access_key_id, const std::string& secret,
                              const std::string& region);

// Checks a batch request: the Authorization of this version by a known key, every header the
// version requires (x-log-date matching the scope's date, x-log-signaturemethod, x-log-apiversion,
// x-log-content-sha256 and x-log-bodyrawsize matching the body, content-type, host), the security
// token and the signature. None when it is accepted.
std::optional<LogRefusal> CheckV4Request(const NodeRequest& req, const std::map<std::string, LogCredential>& keys);

}  // namespace pc::devnode
