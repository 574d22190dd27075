// The long-connection envelopes and their request identifiers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::interaction {

inline constexpr int64_t ReqIdSendMsg = 1001;
inline constexpr int64_t ReqIdPullMsg = 1002;
inline constexpr int64_t ReqIdMarkRead = 1003;
inline constexpr int64_t ReqIdPushMsg = 2001;
inline constexpr int64_t ReqIdKicked = 2002;
inline constexpr int64_t ReqIdLogout = 2003;
inline constexpr int64_t ReqIdSetBackground = 2004;
inline constexpr int64_t ReqIdPlatformNotify = 2006;
inline constexpr int64_t ReqIdSyncWatermark = 2007;

// Client to server. Token is always empty in frames this client sends.
struct GeneralWsReq {
  int64_t ReqIdentifier = 0;
  std::string Token;
  std::string SendID;
  std::string OperationID;
  std::string MsgIncr;
  std::string SpaceId;
  std::string Data;  // bytes
  bool operator==(const GeneralWsReq&) const = default;
};

// Server to client.
struct GeneralWsResp {
  int64_t ReqIdentifier = 0;
  int64_t ErrCode = 0;
  std::string ErrMsg;
  std::string MsgIncr;
  std::string OperationID;
  std::string SpaceId;
  std::string Data;  // bytes
  bool operator==(const GeneralWsResp&) const = default;
};

// The type number this client gives the request record in every frame.
inline constexpr int64_t kRequestTypeNumber = 64;

// Encoding seam of the connection manager; keeps no state between frames.
class StreamEncoder {
 public:
  // A fresh stream: the request's type description, then its value.
  std::string Encode(const GeneralWsReq& req) const;
  // Reads one response from a fresh decoder; errors carry the stack.
  errs::Error Decode(std::string_view stream, GeneralWsResp& out) const;
};

}  // namespace pc::interaction
