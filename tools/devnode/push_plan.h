// Pushed messages described in readable form (in tests and in scenario files) and the frames the
// node builds from them: 2001 pushes and the malformed frames a client must survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/interaction/ws_envelope.h"
#include "tools/devnode/server_messages.h"
#include "tools/jsonx/jsonx.h"

namespace pc::devnode {

// One message of a push. Everything not named takes a plain default: a single chat's peer sends a
// text, the sequence is the conversation's next, the times are the node's now.
struct MsgPlan {
  std::string convId{};       // the conversation (from the receiver's view)
  int32_t convType = 100;     // also the message's session type
  std::string key{};          // the conversation's key in the push (default: convId)
  bool notification = false;  // carried in NotificationMsgs instead of Msgs
  std::string spaceId{};      // default: the push's space
  std::string sendID{};       // default: convId for a single chat
  std::string recvID{};
  std::string groupID{};      // default: convId for a group chat
  std::string clientMsgID{};  // default: generated
  std::string serverMsgID{};  // default: generated
  int32_t senderPlatformID = 0;
  std::string senderNickname{};
  std::string providerId{};
  std::string objectKey{};
  int64_t seq = 0;                      // 0: the conversation's next sequence
  std::optional<int64_t> uiSeq{};       // default: the sequence
  std::optional<int64_t> sendTime{};    // default: the node's now
  std::optional<int64_t> createTime{};  // default: the send time
  int32_t contentType = 101;
  jsonx::Raw content{};  // the content element as JSON (default for a text: {"text":...})
  int32_t status = 2;
  int32_t msgKind = 0;
  int32_t msgFrom = 100;
  bool isRead = false;
  std::map<std::string, bool> options{};
  std::vector<std::string> atUserIDList{};
  std::string attachedInfo{};
  std::string ex{};
  bool encrypt = false;     // content encrypted as a peer sends it (Crypt 1)
  std::string hashShare{};  // the hash share to encrypt with (default: the message secret)

  PC_JSONX_FIELDS(MsgPlan, PC_JX(convId), PC_JX(convType), PC_JX(key), PC_JX(notification), PC_JX(spaceId),
                  PC_JX(sendID), PC_JX(recvID), PC_JX(groupID), PC_JX(clientMsgID), PC_JX(serverMsgID),
                  PC_JX(senderPlatformID), PC_JX(senderNickname), PC_JX(providerId), PC_JX(objectKey), PC_JX(seq),
                  PC_JX(uiSeq), PC_JX(sendTime), PC_JX(createTime), PC_JX(contentType), PC_JX(content), PC_JX(status),
                  PC_JX(msgKind), PC_JX(msgFrom), PC_JX(isRead), PC_JX(options), PC_JX(atUserIDList),
                  PC_JX(attachedInfo), PC_JX(ex), PC_JX(encrypt), PC_JX(hashShare))
};

struct PushPlan {
  std::string spaceId = "main";
  std::string operationID{};
  std::vector<MsgPlan> msgs{};
  bool store = true;  // file the messages in the node's log too, so later pulls return them

  PC_JSONX_FIELDS(PushPlan, PC_JX(spaceId), PC_JX(operationID), PC_JX(msgs), PC_JX(store))
};

// The wire message of a description; a missing sequence is taken from the log's counter and the
// message is filed there when `store` is set.
std::expected<protocol::sdkws::MsgData, std::string> BuildMsg(const MsgPlan& plan, const std::string& push_space,
                                                              ServerMessages& log, bool store);
// The 2001 envelope of a push (Data: PushMessages).
std::expected<interaction::GeneralWsResp, std::string> BuildPush(const PushPlan& plan, ServerMessages& log);

// A platform notice (2006) in readable form. Empty texts are left out of the notice, as the
// platform leaves them out; `payload` is any JSON text (empty: the key is left out).
struct NoticePlan {
  std::string kind{};
  std::string action{};
  std::string spaceId{};
  std::string groupId{};
  std::string operatorAccountId{};
  jsonx::Raw payload{};

  PC_JSONX_FIELDS(NoticePlan, PC_JX(kind), PC_JX(action), PC_JX(spaceId), PC_JX(groupId), PC_JX(operatorAccountId),
                  PC_JX(payload))
};
// The notice's JSON as the platform sends it.
std::string NoticeJSON(const NoticePlan& plan);
// The 2006 envelope of a notice (Data: the notice JSON).
interaction::GeneralWsResp BuildPlatformNotice(const NoticePlan& plan);

// A sync watermark (2007) in readable form: the account's provider and own-account versions and
// one entry per space with every version field. `raw`, when set, is sent as the payload instead
// (for payloads that are not a watermark, or not JSON).
struct WatermarkSpacePlan {
  std::string spaceId{};
  int64_t selfSpaceVer = 0;
  int64_t convBaseline = 0;
  int64_t convFolderVer = 0;
  int64_t roleMarkedVer = 0;
  int64_t termEntryVer = 0;
  PC_JSONX_FIELDS(WatermarkSpacePlan, PC_JX(spaceId), PC_JX(selfSpaceVer), PC_JX(convBaseline), PC_JX(convFolderVer),
                  PC_JX(roleMarkedVer), PC_JX(termEntryVer))
};
struct WatermarkPlan {
  int64_t pvdCfgVer = 0;
  int64_t selfAccountVer = 0;
  std::vector<WatermarkSpacePlan> spaces{};
  std::optional<std::string> raw{};
  PC_JSONX_FIELDS(WatermarkPlan, PC_JX(pvdCfgVer), PC_JX(selfAccountVer), PC_JX(spaces), PC_JX(raw))
};
// The payload as the server sends it: {"pvdCfgVer", "selfAccountVer", "spaces": [...]}.
std::string WatermarkJSON(const WatermarkPlan& plan);
// The 2007 envelope of a watermark (Data: its payload).
interaction::GeneralWsResp BuildSyncWatermark(const WatermarkPlan& plan);

// Frames a conforming server would not send, or that a client must refuse.
enum class Malformed {
  PushWithoutSpace,     // 2001 without SpaceId
  PushUndecodable,      // 2001 whose Data is no PushMessages
  Kicked,               // 2002 with ErrMsg (" kicked by another device ")
  Logout,               // 2003
  PlatformNotifyRaw,    // 2006 with raw bytes
  PlatformNotifyEmpty,  // 2006 without Data
  WatermarkRaw,         // 2007 with raw bytes
  WatermarkEmpty,       // 2007 without Data
  UnknownId,            // 2005
  TextFrame,            // a text message
  NotGzip,              // a binary message that is not gzip
  GzipGarbage,          // gzip around bytes of no envelope
  OverOneMiB,           // a valid envelope whose compressed size is over 1 MiB
  InflateBomb,          // a small message inflating past the codec's cap
  EmptyRecordFlood,     // 2001 of a few KB whose PushMessages inflates, under every limit, to
                        // kEmptyRecordFloodCount empty MsgData in one conversation
};
inline constexpr size_t kEmptyRecordFloodCount = 8'000'000;

struct RawMessage {
  bool text = false;
  std::string bytes{};
};
RawMessage MalformedMessage(Malformed kind, int64_t type_number);
// The raw bytes of 2006 and 2007 notices.
inline constexpr const char* kRawNoticeBytes = "\x01\x02raw-notice\xff";

}  // namespace pc::devnode
