// The host parameter records of the announcement, robot, invitation-code and copy calls (`nodeId`
// is accepted and never used: requests and answers name the instance's selected node).
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::group_extra_calls {

// Every announcement call.
struct GrpAnnounceParam {
  std::string nodeId;
  std::string groupId;
  // Required to add an announcement; an update may send it empty.
  std::string content;
  // Required by update and delete, and sent to the server as `announcementId`.
  std::string announceId;
  // Read only by the latest-unread call, where it can stand in for a missing groupId.
  std::string convId;
  int32_t convType = 0;  // not used
  PC_JSONX_FIELDS(GrpAnnounceParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(content), PC_JX(announceId), PC_JX(convId),
                  PC_JX(convType))
};

// The group id is sent unchecked; the server judges it.
struct GroupRobotListParams {
  std::string nodeId;
  std::string groupId;
  PC_JSONX_FIELDS(GroupRobotListParams, PC_JX(nodeId), PC_JX(groupId))
};

struct AddGroupRobotParams {
  std::string nodeId;
  std::string groupId;
  std::string robotName;
  std::string robotAvatar;
  // Sent when a robot is added; an update has no such field.
  int32_t robotType = 0;
  PC_JSONX_FIELDS(AddGroupRobotParams, PC_JX(nodeId), PC_JX(groupId), PC_JX(robotName), PC_JX(robotAvatar),
                  PC_JX(robotType))
};

struct DeleteGroupRobotParams {
  std::string nodeId;
  std::string groupId;
  std::string robotId;
  PC_JSONX_FIELDS(DeleteGroupRobotParams, PC_JX(nodeId), PC_JX(groupId), PC_JX(robotId))
};

// Name and avatar are both sent on each update, even when empty.
struct UpdateGroupRobotParams {
  std::string nodeId;
  std::string groupId;
  std::string robotId;
  std::string robotName;
  std::string robotAvatar;
  PC_JSONX_FIELDS(UpdateGroupRobotParams, PC_JX(nodeId), PC_JX(groupId), PC_JX(robotId), PC_JX(robotName),
                  PC_JX(robotAvatar))
};

// `spaceId` must hold more than spaces, while `groupId` is passed on unchecked.
struct GrpQrCodeParams {
  std::string nodeId;
  std::string groupId;
  std::string spaceId;
  PC_JSONX_FIELDS(GrpQrCodeParams, PC_JX(nodeId), PC_JX(groupId), PC_JX(spaceId))
};

// `convId` is the group to copy: a group's conversation id equals its group id, so it is sent as
// `groupId`. It must not be empty.
struct GrpCopyParams {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;  // not used
  PC_JSONX_FIELDS(GrpCopyParams, PC_JX(nodeId), PC_JX(spaceId), PC_JX(convId), PC_JX(convType))
};

}  // namespace pc::api_impl::group_extra_calls
