// Identities and references shared by every area of the host models.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::vymodel {

// An object of the object store, named by provider and key. Always written, even when empty.
struct AvatarRef {
  std::string objectId;
  std::string providerId;
  std::string objectKey;
  // True when the provider or the key is blank (the object identifier does not count).
  bool IsEmpty() const;
  PC_JSONX_FIELDS(AvatarRef, PC_JX(objectId, jsonx::kOpt), PC_JX(providerId), PC_JX(objectKey))
};

struct ConvUniqueModel {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  PC_JSONX_FIELDS(ConvUniqueModel, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId))
};

struct BatchConvUniqueModel {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  PC_JSONX_FIELDS(BatchConvUniqueModel, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId))
};

struct ForWardTarget {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  PC_JSONX_FIELDS(ForWardTarget, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId))
};

struct ConvIdentity {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  // "<trimmed space>|<type>|<conversation>".
  std::string Key() const;
  PC_JSONX_FIELDS(ConvIdentity, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType))
};

struct GetConversationDetailReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  PC_JSONX_FIELDS(GetConversationDetailReq, PC_JX(spaceId, jsonx::kOpt), PC_JX(convId), PC_JX(convType))
};

// Conversation types.
inline constexpr int32_t kConvSingle = 100;
inline constexpr int32_t kConvGroup = 101;
inline constexpr int32_t kConvMemo = 200;
inline constexpr int32_t kConvNotification = 201;
inline constexpr int32_t kConvAnnouncement = 202;
inline constexpr int32_t kConvOwnCommandSync = 999;

// The conversation key of a space, type and conversation.
std::string ConvKey(std::string_view spaceId, int32_t convType, std::string_view convId);

}  // namespace pc::vymodel
