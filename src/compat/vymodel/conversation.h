// Conversation records of the host and of the platform API.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/ids.h"

namespace pc::vymodel {

using TextMap = std::map<std::string, std::string>;
using JsonObject = std::map<std::string, nlohmann::json>;

// The member names are also the JSON keys, because PC_JX derives the key from the member: renaming
// a member changes the JSON form.
struct Conversation {
  std::string nodeId;
  std::string spaceId;
  // Goes with convId wherever a conversation is named in these records; ConvVO::Key() includes
  // both.
  int32_t convType = 0;
  std::string convId;
  std::string showName;
  std::string originName;
  AvatarRef avatar;
  std::string draftTextMsg;
  // A bool here but an int32_t in ConvVO, so copying from there turns each non-zero value into
  // true.
  bool isPinned = false;
  int32_t recvOpt = 0;
  bool blockInput = false;
  std::string blockInputMsg;
  bool isWaitDelete = false;
  bool isWaitDisband = false;
  int32_t groupRole = 0;
  bool isManager = false;
  std::string groupNickname;
  // Holds string values only; use JsonObject where the values may be numbers, lists or objects.
  TextMap extProp;
  PC_JSONX_FIELDS(Conversation, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(showName, jsonx::kOpt), PC_JX(originName, jsonx::kOpt), PC_JX(avatar),
                  PC_JX(draftTextMsg, jsonx::kOpt), PC_JX(isPinned), PC_JX(recvOpt), PC_JX(blockInput),
                  PC_JX(blockInputMsg, jsonx::kOpt), PC_JX(isWaitDelete), PC_JX(isWaitDisband),
                  PC_JX(groupRole, jsonx::kOpt), PC_JX(isManager, jsonx::kOpt), PC_JX(groupNickname, jsonx::kOpt),
                  PC_JX(extProp, jsonx::kOpt))
};

// Carries no nodeId, unlike Conversation. Key() therefore tells conversations apart only within
// one node, and whoever holds records of several nodes must keep the node beside them.
struct ConvVO {
  // Enters Key() trimmed: space " s1 ", type 2 and conversation "c9" give "s1|2|c9".
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  std::string showName;
  std::string nickname;
  std::string remark;
  AvatarRef avatar;
  std::string hashShare;
  int64_t readUiSeq = 0;
  int64_t delUiSeq = 0;
  int64_t maxUiSeq = 0;
  std::string lastMsgId;
  int64_t lastMsgSendTime = 0;
  int64_t maxTSeq = 0;
  // sysClear, selfClear and join each have a UiSeq and a TSeq member; code that copies or resets
  // one of a pair must consider the other.
  int64_t sysClearUiSeq = 0;
  int64_t sysClearTSeq = 0;
  int64_t selfClearUiSeq = 0;
  int64_t selfClearTSeq = 0;
  int64_t joinUiSeq = 0;
  int64_t joinTSeq = 0;
  std::string lastMessage;
  bool markUnread = false;
  int32_t recvOpt = 0;
  int64_t atSeq = 0;
  int64_t atAllSeq = 0;
  // An integer, as in SetConversationsReq, while Conversation and ConvPinParams use a bool.
  int32_t isPinned = 0;
  int64_t hideTime = 0;
  int32_t screenshot = 0;
  int32_t status = 0;
  int64_t lastUpdate = 0;
  TextMap extProp;
  int64_t version = 0;
  int64_t baselineVersion = 0;
  int64_t orderVersion = 0;
  int64_t createdAt = 0;
  // Values keep their JSON type, so check it before reading one as a string or number.
  JsonObject setting;
  std::string groupNickname;
  int32_t roleLevel = 0;
  std::string ownerAccountId;
  std::vector<std::string> adminAccountIds;
  // "<trimmed space>|<type>|<conversation>".
  std::string Key() const;
  // A new member must be listed here too, or it is neither read nor written. Key() is left out
  // because it is derived from other fields.
  PC_JSONX_FIELDS(ConvVO, PC_JX(spaceId), PC_JX(convType), PC_JX(convId), PC_JX(showName),
                  PC_JX(nickname, jsonx::kOpt), PC_JX(remark, jsonx::kOpt), PC_JX(avatar),
                  PC_JX(hashShare, jsonx::kOpt), PC_JX(readUiSeq), PC_JX(delUiSeq), PC_JX(maxUiSeq),
                  PC_JX(lastMsgId, jsonx::kOpt), PC_JX(lastMsgSendTime, jsonx::kOpt), PC_JX(maxTSeq),
                  PC_JX(sysClearUiSeq), PC_JX(sysClearTSeq), PC_JX(selfClearUiSeq), PC_JX(selfClearTSeq),
                  PC_JX(joinUiSeq), PC_JX(joinTSeq), PC_JX(lastMessage), PC_JX(markUnread, jsonx::kOpt),
                  PC_JX(recvOpt), PC_JX(atSeq), PC_JX(atAllSeq), PC_JX(isPinned), PC_JX(hideTime), PC_JX(screenshot),
                  PC_JX(status), PC_JX(lastUpdate), PC_JX(extProp, jsonx::kOpt), PC_JX(version),
                  PC_JX(baselineVersion), PC_JX(orderVersion), PC_JX(createdAt), PC_JX(setting, jsonx::kOpt),
                  PC_JX(groupNickname, jsonx::kOpt), PC_JX(roleLevel, jsonx::kOpt),
                  PC_JX(ownerAccountId, jsonx::kOpt), PC_JX(adminAccountIds, jsonx::kOpt))
};

// The owner and the admins are separate here, as in ConvVO's ownerAccountId and adminAccountIds; a
// check for either role must look at both.
struct GroupRelation {
  std::string owner;
  std::vector<std::string> admins;
  PC_JSONX_FIELDS(GroupRelation, PC_JX(owner), PC_JX(admins))
};

// Only the settings to change; an absent key changes nothing.
struct SetConversationsReq {
  // There is no nodeId in this request, so the caller must choose the node separately.
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  // Optional, so that "not given" differs from 0: isPinned = 0 asks for a change, an absent key
  // leaves the setting alone.
  std::optional<int32_t> isPinned;
  std::optional<int32_t> recvOpt;
  // false is a request as well; only an absent value leaves the setting unchanged.
  std::optional<bool> hide;
  PC_JSONX_FIELDS(SetConversationsReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType),
                  PC_JX(isPinned, jsonx::kOpt), PC_JX(recvOpt, jsonx::kOpt), PC_JX(hide, jsonx::kOpt))
};

struct SetConversationsResp {
  // Can be empty, so test it before use.
  std::optional<ConvVO> conversation;
  PC_JSONX_FIELDS(SetConversationsResp, PC_JX(conversation))
};

// Pins or unpins one conversation. When this is turned into a SetConversationsReq, false must
// become isPinned = 0; leaving the optional empty would change nothing.
struct ConvPinParams {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  bool isPinned = false;
  PC_JSONX_FIELDS(ConvPinParams, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(isPinned))
};

// The counterpart of ConvPinParams for hiding. hide is a plain bool, so a missing choice cannot be
// told from false.
struct ConvHideParams {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  bool hide = false;
  PC_JSONX_FIELDS(ConvHideParams, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(hide))
};

// Names a conversation by the same four fields as ConvPinParams and ConvHideParams.
struct CleanLocalConvParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  // Text, not a bool like the flags of the other parameter records: test its content, since
  // "false" is a non-empty string too.
  std::string isLocal;
  PC_JSONX_FIELDS(CleanLocalConvParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(isLocal))
};

}  // namespace pc::vymodel
