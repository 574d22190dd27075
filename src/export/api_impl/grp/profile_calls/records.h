// The host's parameter records of the profile, member, control, application and audit calls
// (`nodeId` is accepted and never used: requests and answers name the instance's own node).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::group_profile_calls {

// The host's JSON keys are the member names themselves, and PC_JSONX_FIELDS names each one a
// second time, so a new member needs an entry there too. The name and avatar are no optionals: one
// that was left out looks the same as one sent empty.
struct grpUpdateInfoParam {
  std::string nodeId;
  std::string groupId;
  std::string groupName;
  vymodel::AvatarRef avatar;
  PC_JSONX_FIELDS(grpUpdateInfoParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(groupName), PC_JX(avatar))
};

struct grpUpdateMyMemberInfoParam {
  std::string nodeId;
  std::string groupId;
  std::string nickname;
  PC_JSONX_FIELDS(grpUpdateMyMemberInfoParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(nickname))
};

// An `applyType` that was not sent reads as 0, the same as a 0 sent by the host.
struct grpGetProfileInfoParam {
  std::string nodeId;
  std::string groupId;
  std::string applyId;
  int32_t applyType = 0;
  std::string spaceId;
  PC_JSONX_FIELDS(grpGetProfileInfoParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(applyId), PC_JX(applyType),
                  PC_JX(spaceId))
};

// GrpGetMyMemberInfo and GrpGetMyRole.
struct grpSpaceGroupParam {
  std::string nodeId;
  std::string groupId;
  PC_JSONX_FIELDS(grpSpaceGroupParam, PC_JX(nodeId), PC_JX(groupId))
};

// Names its member by `accountId`, which grpSpaceGroupParam lacks because its calls are about the
// own account.
struct grpMemberInfoParam {
  std::string nodeId;
  std::string groupId;
  std::string accountId;
  PC_JSONX_FIELDS(grpMemberInfoParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(accountId))
};

// GrpGetMemberListPageInfo and GrpGetJoinedList.
struct grpMemberPageParam {
  // The page fields stay 0 when not sent, so the code that pages must cope with a size of 0. The
  // four flags start as false, so a request without them asks for no exclusion.
  std::string nodeId;
  std::string groupId;
  std::string keyword;
  int32_t pageNum = 0;
  int32_t pageSize = 0;
  bool ignoreMe = false;
  bool ignoreNormal = false;
  bool ignoreOwner = false;
  bool ignoreAdmin = false;
  PC_JSONX_FIELDS(grpMemberPageParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(keyword), PC_JX(pageNum), PC_JX(pageSize),
                  PC_JX(ignoreMe), PC_JX(ignoreNormal), PC_JX(ignoreOwner), PC_JX(ignoreAdmin))
};

// The control calls. An object is required of `params` and `updateMap`; `updateMap` counts as given
// whenever it arrives as an object, even an empty one.
using ControlUpdate = std::map<std::string, nlohmann::json>;
// Test the two maps with has_value() and not by emptiness: {"updateMap": {}} gives a map with no
// entries, while a request without the key gives none. The values stay JSON, so a number or a
// boolean keeps its kind.
struct grpControlParam {
  std::string nodeId;
  std::string groupId;
  std::string convId;
  int32_t convType = 0;
  std::optional<ControlUpdate> params;
  std::optional<ControlUpdate> updateMap;
  PC_JSONX_FIELDS(grpControlParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(convId), PC_JX(convType), PC_JX(params),
                  PC_JX(updateMap))
};

struct grpApplyJoinParam {
  std::string nodeId;
  std::string groupId;
  std::string joinMsg;
  nlohmann::json inviteMember;  // not used
  std::string nickId;           // not used
  int32_t type = 0;
  PC_JSONX_FIELDS(grpApplyJoinParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(joinMsg), PC_JX(inviteMember),
                  PC_JX(nickId), PC_JX(type))
};

// Pages by a text cursor and a direction, unlike grpAuditParams, which counts pages. Both texts
// are empty when not sent.
struct grpGetApplyListParam {
  std::string nodeId;
  std::string groupId;
  int32_t pageSize = 0;
  std::string cursor;
  std::string direction;
  PC_JSONX_FIELDS(grpGetApplyListParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(pageSize), PC_JX(cursor),
                  PC_JX(direction))
};

// GrpAgreeApply and GrpRejectApply.
struct grpRespondApplyParam {
  // Two account ids can arrive side by side and the record ranks neither, so the code that reads
  // it has to choose when both are set.
  std::string nodeId;
  std::string groupId;
  std::string applicantAccountId;
  std::string accountId;
  std::string handleMsg;
  PC_JSONX_FIELDS(grpRespondApplyParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(applicantAccountId), PC_JX(accountId),
                  PC_JX(handleMsg))
};

struct grpAuditParams {
  std::string nodeId;
  std::string groupId;
  std::string keyword;
  int32_t pageNum = 0;
  int32_t pageSize = 0;
  PC_JSONX_FIELDS(grpAuditParams, PC_JX(nodeId), PC_JX(groupId), PC_JX(keyword), PC_JX(pageNum), PC_JX(pageSize))
};

}  // namespace pc::api_impl::group_profile_calls
