// The robots subscribed to a group, the group's invitation code and copies of a group: the
// server's answers handed to the host with little change.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::group_extra_calls {

#define PC_GROUP_ROBOT_COPY_OPS(X) \
  X(GrpGetRobotSubcribeList) X(GrpAddRobot) X(GrpDeleteRobot) X(GrpUpdateRobot) X(GrpGenerateQrCode) X(GrpCopy)

#define PC_GROUP_EXTRA_OP_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_GROUP_ROBOT_COPY_OPS(PC_GROUP_EXTRA_OP_DECLARE)
#undef PC_GROUP_EXTRA_OP_DECLARE

inline constexpr const char* kRobotListPath = "/platform/space/group/robot/subscribe_list";
inline constexpr const char* kRobotAddPath = "/platform/space/group/robot/add";
inline constexpr const char* kRobotDeletePath = "/platform/space/group/robot/delete";
inline constexpr const char* kRobotUpdatePath = "/platform/space/group/robot/update";
inline constexpr const char* kGroupCopyPath = "/platform/space/group/copy";

}  // namespace pc::api_impl::group_extra_calls
