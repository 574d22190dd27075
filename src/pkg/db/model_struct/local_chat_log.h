// One stored message; lives in the table of its conversation type.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/db/model_struct/avatar_ref.h"
#include "pkg/db/sqlite/model.h"

namespace pc::model_struct {

struct LocalChatLog {
  std::string ClientMsgID;
  std::string ServerMsgID;
  std::string SpaceId;
  std::string ConvId;
  int32_t ConvType = 0;
  std::string SendID;
  std::string RecvID;
  int32_t SenderPlatformID = 0;
  std::string SenderNickname;
  std::string ProviderId;
  std::string ObjectKey;
  int32_t MsgKind = 0;
  int32_t SessionType = 0;
  int32_t MsgFrom = 0;
  int32_t ContentType = 0;
  std::string Content;
  bool ReadReceipt = false;
  int32_t Status = 0;
  int64_t Seq = 0;  // t_seq
  int64_t UiSeq = 0;
  int64_t SendTime = 0;
  int64_t CreateTime = 0;
  std::string AttachedInfo;
  std::string Ex;
  std::string LocalEx;

  AvatarRef SenderAvatarRef() const { return AvatarRefOf(ProviderId, ObjectKey); }
  void SetSenderAvatarRef(const AvatarRef& ref);

  bool operator==(const LocalChatLog&) const = default;
  static const sqlite::Model<LocalChatLog>& Meta();  // no table name: one table per conversation type
};

// "msg_conv_type_<type>".
std::string ChatLogTableName(int32_t convType);

}  // namespace pc::model_struct
