// The engine's own request and response records of the messaging API ("spaceId" is left out
// when empty; every other key is always written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/sdkws/sdkws.h"
#include "tools/jsonx/jsonx.h"

namespace pc::jsonx {
// Schema records inside engine records keep the schema's field-name form.
template <>
struct Codec<protocol::sdkws::MsgData> {
  static bool Read(Val v, protocol::sdkws::MsgData& out, Ctx& c);
  static void Write(Writer& w, const protocol::sdkws::MsgData& v);
  static bool IsEmpty(const protocol::sdkws::MsgData&) { return false; }
};
}  // namespace pc::jsonx

namespace pc::api {

struct PullMsgResultReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  int64_t wantUi = 0;  // visible messages wanted
  int64_t startSeq = 0;
  std::string direction;
  PC_JSONX_FIELDS(PullMsgResultReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType), PC_JX(wantUi),
                  PC_JX(startSeq), PC_JX(direction))
};

struct PullMsgResultResp {
  std::vector<protocol::sdkws::MsgData> msgs;
  bool hasMore = false;
  int64_t curSeq = 0;
  PC_JSONX_FIELDS(PullMsgResultResp, PC_JX(msgs), PC_JX(hasMore), PC_JX(curSeq))
};

struct ConversationReadReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  int64_t hasReadSeq = 0;  // display sequence
  PC_JSONX_FIELDS(ConversationReadReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType),
                  PC_JX(hasReadSeq))
};

struct RevokeMsgHTTPReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  int64_t seq = 0;
  PC_JSONX_FIELDS(RevokeMsgHTTPReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType), PC_JX(seq))
};

struct DeleteMsgsHTTPReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::vector<int64_t> seqs;
  PC_JSONX_FIELDS(DeleteMsgsHTTPReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType), PC_JX(seqs))
};

struct ConvPair {
  std::string convId;
  int32_t convType = 0;
  PC_JSONX_FIELDS(ConvPair, PC_JX(convId), PC_JX(convType))
};

struct ClearConversationsHTTPReq {
  std::string spaceId;
  std::vector<ConvPair> convs;
  PC_JSONX_FIELDS(ClearConversationsHTTPReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convs))
};

// The answers of the four message-state routes.
struct OkResp {
  bool ok = false;
  PC_JSONX_FIELDS(OkResp, PC_JX(ok))
};
using ConversationReadResp = OkResp;
using RevokeMsgHTTPResp = OkResp;
using DeleteMsgsHTTPResp = OkResp;
using ClearConversationsHTTPResp = OkResp;

struct CancelMuteGroupHTTPReq {
  std::string groupID;
  int64_t muteSeconds = 0;  // 0 lifts the mute
  PC_JSONX_FIELDS(CancelMuteGroupHTTPReq, PC_JX(groupID), PC_JX(muteSeconds))
};

}  // namespace pc::api
