// Records, limits and pure rules of the inbound storage: stored-message batches, revoke commands,
// special message states, self-commands from the account's other devices and pulled pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/db/db_interface/db_interface.h"
#include "tools/jsonx/jsonx.h"

namespace pc::protocol::sdkws {
struct MsgData;
struct PullMsgs;
}  // namespace pc::protocol::sdkws
namespace pc::sdk_struct {
struct MsgStruct;
}

namespace pc::conversation_msg {

using db_interface::ColumnMap;
using model_struct::LocalChatLog;
using model_struct::LocalConversation;

// Long-connection request of a history page.
inline constexpr int64_t kReqIdPullMsg = 1002;
// A history page over the long connection gives up after this long, however long the request's
// write retries would last.
inline constexpr std::chrono::seconds kWsPullDeadline{30};
// Self-command catch-up: pages per run and visible messages asked per page.
inline constexpr int kSelfCmdPageCap = 200;
inline constexpr int64_t kSelfCmdWantUi = 20;
// Placeholder suffix: "_" and this many letters or digits.
inline constexpr size_t kPlaceholderSuffixLen = 8;

// Special message states left by self-commands.
inline constexpr std::string_view kStateDelete = "delete";
inline constexpr std::string_view kStateAllRead = "allRead";
inline constexpr std::string_view kStatePartRead = "partRead";
// Peer-read levels in a message's local extension.
inline constexpr int16_t kPeerReadPart = 2;
inline constexpr int16_t kPeerReadAll = 3;

// Which message a revoke command revoked, and by whom.
struct revokeCommandDetail {
  std::string RevokerID;
  std::string RevokerUserID;
  int32_t RevokerRole = 0;
  std::string ClientMsgID;
  std::string RevokerNickname;
  int64_t RevokeTime = 0;
  int64_t SourceMessageSendTime = 0;
  std::string SourceMessageSendID;
  std::string SourceMessageSenderNickname;
  int32_t SessionType = 0;
  int64_t Seq = 0;
  int64_t UiSeq = 0;
  std::string ServerMsgId;
  std::string Ex;
  bool IsAdminRevoke = false;

  // revokerID trimmed, else revokerUserID trimmed.
  std::string revokerAccountId() const;

  PC_JSONX_FIELDS(revokeCommandDetail, jsonx::F("revokerID", &Self::RevokerID, jsonx::kOpt),
                  jsonx::F("revokerUserID", &Self::RevokerUserID, jsonx::kOpt),
                  jsonx::F("revokerRole", &Self::RevokerRole, jsonx::kOpt),
                  jsonx::F("clientMsgID", &Self::ClientMsgID, jsonx::kOpt),
                  jsonx::F("revokerNickname", &Self::RevokerNickname, jsonx::kOpt),
                  jsonx::F("revokeTime", &Self::RevokeTime, jsonx::kOpt),
                  jsonx::F("sourceMessageSendTime", &Self::SourceMessageSendTime, jsonx::kOpt),
                  jsonx::F("sourceMessageSendID", &Self::SourceMessageSendID, jsonx::kOpt),
                  jsonx::F("sourceMessageSenderNickname", &Self::SourceMessageSenderNickname, jsonx::kOpt),
                  jsonx::F("sessionType", &Self::SessionType, jsonx::kOpt), jsonx::F("tSeq", &Self::Seq, jsonx::kOpt),
                  jsonx::F("uiSeq", &Self::UiSeq, jsonx::kOpt),
                  jsonx::F("serverMsgId", &Self::ServerMsgId, jsonx::kOpt), jsonx::F("ex", &Self::Ex, jsonx::kOpt),
                  jsonx::F("isAdminRevoke", &Self::IsAdminRevoke, jsonx::kOpt))
};

// The detail of a revoke command: the content itself or the detail of its notification element.
// None when it cannot be read or names no message (no client id, sequence or server id).
struct parsedRevokeCommand {
  std::string content;
  revokeCommandDetail detail;
};
std::optional<parsedRevokeCommand> parseRevokeCommandDetail(const protocol::sdkws::MsgData& msg);

// 6 when the trimmed revoker is empty or the sender, else 7.
int32_t revokeMsgStatus(std::string_view revoker, std::string_view sender);
// The local extension with `revokeTime` set (above 0 only); a text that is no object starts empty.
std::string mergeLocalExRevokeTime(std::string_view localEx, int64_t revokeTime);

// The local extension with the peer-read level raised to `level` (1 to 3); keys in byte order.
struct peerReadMerge {
  std::string localEx;
  int16_t level = 0;  // the level now
  bool changed = false;
};
peerReadMerge mergeLocalExPeerRead(std::string_view localEx, int16_t level);

// A self-command read from a custom message.
struct selfCmdPayload {
  std::string SpaceId;
  std::string ConvId;
  int32_t ConvType = 0;
  std::string MsgId;
  std::string OperateType;
  PC_JSONX_FIELDS(selfCmdPayload, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("convId", &Self::ConvId, jsonx::kOpt), jsonx::F("convType", &Self::ConvType, jsonx::kOpt),
                  jsonx::F("msgId", &Self::MsgId, jsonx::kOpt),
                  jsonx::F("operateType", &Self::OperateType, jsonx::kOpt))
};
// None unless the message is a self-command with a message id and an operation (both trimmed).
std::optional<selfCmdPayload> parseSelfCmdPayload(const sdk_struct::MsgStruct& msg);

// The self-command watermark of this device.
struct selfCmdState {
  int64_t applied = 0;
  std::string versionID;
  bool fresh = false;
};

// The single chat of an account with itself.
bool leakedSelfC2C(std::string_view account, std::string_view convId, int32_t convType);
// The columns a pulled conversation writes over a stored one (`stored` may be none).
ColumnMap pullConversationUpsertCols(const LocalConversation& pulled, const LocalConversation* stored);

// "_" and kPlaceholderSuffixLen letters or digits from this thread's generator.
std::string placeholderSuffix();

// The fields of a stored message that an update writes; everything else stays empty.
LocalChatLog partialUpdateRow(const LocalChatLog& row);

}  // namespace pc::conversation_msg
