// The answer envelope of the platform API, in both of its styles: the platform's ("code",
// "message", "strCode") and the messaging service's ("errCode", "errMsg", "errKey", "errDlt").
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::transport {

struct RsimEnvelope {
  int64_t Code = 0;
  std::string Message;
  std::string SpaceId;
  std::string StrCode;
  nlohmann::ordered_json Data;  // "data" as sent (key order kept); null when absent
  std::string Detail;           // not JSON: the server's detail
  std::string NodeVer;          // not JSON: the "nodeVer" response header
};

// "decode response: <reason>" when the body is not such an envelope.
std::expected<RsimEnvelope, errs::Error> parsePlatformEnvelope(std::string_view body);

struct AuthActionResp {
  std::string action;
  nlohmann::ordered_json actionData;
  bool restoredFromFrozen = false;
};
nlohmann::ordered_json ToJSON(const AuthActionResp& r);

// "empty action data" for empty data; the decoding error for data that is not the record.
std::expected<AuthActionResp, errs::Error> DecodeAuthAction(const nlohmann::ordered_json& data);

}  // namespace pc::transport
