/*
 * Passes the robot, invitation-code and group copy calls to the server and hands its answers back
 * with small additions. A step decodes its own record, posts a body that carries the instance's
 * selected node, and then shapes the answer. Robot list and add answers are marked with node and
 * group id, while robot delete and update answer plain true. The code and copy steps check their
 * arguments before posting. A copy whose answer names the new group also refreshes the local
 * conversation lists.
 */
#include "export/api_impl/grp/extra_calls/robot_copy_ops.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "export/api_impl/grp/extra_calls/extra_records.h"
#include "export/api_impl/space/invite_links/link_calls.h"
#include "export/api_impl/space/invite_links/qr_end_string.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_extra_calls {
namespace {

using group_calls::GroupAnswer;
using group_calls::GroupCallScope;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr int kGroupInviteCodeType = 1;

// T picks the parameter record. The operation name goes into the parse failure, so each step has
// to pass the name of its own public call.
template <class T>
std::expected<T, errs::Error> decodeRobotCopy(const GroupCallScope& s, std::string_view operation) {
  auto p = export_api_impl_params::parseJSONParam<T>(s.params);
  if (!p) return std::unexpected(export_api_impl_params::ParamFailure(operation, p.error()));
  return p;
}

// An answer object with the group it belongs to; the server's other members pass through.
void markRobotRecord(json& record, const std::string& nodeId, const std::string& groupId) {
  // Assignment replaces ids the server may have sent under these names. The record has to be an
  // object or null: nlohmann json turns null into an object here and throws a type error for other
  // kinds.
  record["nodeId"] = nodeId;
  record["groupId"] = groupId;
}

// The robot checks are the server's: blank ids are sent as they are.
GroupAnswer robotListStep(const GroupCallScope& s) {
  auto p = decodeRobotCopy<GroupRobotListParams>(s, "GrpGetRobotSubcribeList");
  if (!p) return std::unexpected(p.error());
  // Kept in a local so that the request and the marked items name the same node, even if the
  // selection changes while the post runs.
  const std::string nodeId = s.inst->selectNodeId();
  auto data = group_calls::postGroup(s, kRobotListPath, json{{"nodeId", nodeId}, {"groupId", p->groupId}});
  if (!data) return std::unexpected(data.error());
  auto items = platform_json::parseJSONArrayOrEmpty(*data);
  if (!items) return std::unexpected(items.error());
  ordered_json list = ordered_json::array();
  for (auto& item : *items) {
    markRobotRecord(item, nodeId, p->groupId);
    // json holds its members sorted by key, so the converted item reaches the host in alphabetical
    // order and not in the server's.
    list.push_back(ordered_json(std::move(item)));
  }
  return list;
}

GroupAnswer addRobotStep(const GroupCallScope& s) {
  auto p = decodeRobotCopy<AddGroupRobotParams>(s, "GrpAddRobot");
  if (!p) return std::unexpected(p.error());
  const std::string nodeId = s.inst->selectNodeId();
  const json body{{"nodeId", nodeId},           {"groupId", p->groupId},         {"robotName", p->robotName},
                  {"robotAvatar", p->robotAvatar}, {"robotType", p->robotType}};
  auto data = group_calls::postGroup(s, kRobotAddPath, body);
  if (!data) return std::unexpected(data.error());
  // Data null is read like no data: the host still learns which group the answer is about.
  const std::string_view read = text::TrimSpace(*data) == "null" ? std::string_view() : std::string_view(*data);
  // `read` is a view into `data`, which has to stay alive until this parse is done. A body of "
  // null " is parsed as empty text, and the two ids are then added below.
  auto answer = platform_json::parseJSONObject(read);
  if (!answer) return std::unexpected(answer.error());
  markRobotRecord(*answer, nodeId, p->groupId);
  return ordered_json(std::move(*answer));
}

GroupAnswer deleteRobotStep(const GroupCallScope& s) {
  auto p = decodeRobotCopy<DeleteGroupRobotParams>(s, "GrpDeleteRobot");
  if (!p) return std::unexpected(p.error());
  const json body{{"nodeId", s.inst->selectNodeId()}, {"groupId", p->groupId}, {"robotId", p->robotId}};
  auto data = group_calls::postGroup(s, kRobotDeletePath, body);
  if (!data) return std::unexpected(data.error());
  // The server's body is not read; true only says that the post succeeded.
  return ordered_json(true);
}

GroupAnswer updateRobotStep(const GroupCallScope& s) {
  auto p = decodeRobotCopy<UpdateGroupRobotParams>(s, "GrpUpdateRobot");
  if (!p) return std::unexpected(p.error());
  // Name and avatar are sent whatever they hold. A name the host leaves empty goes out as an empty
  // string and is not dropped from the body.
  const json body{{"nodeId", s.inst->selectNodeId()}, {"groupId", p->groupId},        {"robotId", p->robotId},
                  {"robotName", p->robotName},        {"robotAvatar", p->robotAvatar}};
  auto data = group_calls::postGroup(s, kRobotUpdatePath, body);
  if (!data) return std::unexpected(data.error());
  return ordered_json(true);
}

GroupAnswer generateQrCodeStep(const GroupCallScope& s) {
  auto p = decodeRobotCopy<GrpQrCodeParams>(s, "GrpGenerateQrCode");
  if (!p) return std::unexpected(p.error());
  // The trimmed id is both checked and sent: "  " fails without a request, and " s1 " goes out as
  // "s1".
  const std::string spaceId = text::Trimmed(p->spaceId);
  if (spaceId.empty()) return std::unexpected(errcode::NewArgs());
  const json body{{"nodeId", s.inst->selectNodeId()}, {"spaceId", spaceId}, {"groupId", p->groupId}, {"type", kGroupInviteCodeType}};
  auto data = group_calls::postGroup(s, invite_links::kInviteCodeGeneratePath, body);
  if (!data) return std::unexpected(data.error());
  auto answer = platform_json::parseJSONObject(*data);
  if (!answer) return std::unexpected(answer.error());
  // Works on the parsed answer, so it has to come before the conversion that builds the host's
  // copy.
  invite_links::fillQrEndString(*answer);
  return ordered_json(std::move(*answer));
}

GroupAnswer copyStep(const GroupCallScope& s) {
  auto p = decodeRobotCopy<GrpCopyParams>(s, "GrpCopy");
  if (!p) return std::unexpected(p.error());
  if (p->convId.empty()) return std::unexpected(errcode::NewArgs());
  // The id this check gives back is the one sent, not the host's text, and its failure ends the
  // call before anything is copied.
  auto spaceId = guard::requireCallerSpaceId(p->spaceId);
  if (!spaceId) return std::unexpected(spaceId.error());
  const json body{{"spaceId", *spaceId}, {"nodeId", s.inst->selectNodeId()}, {"groupId", p->convId}};
  auto data = group_calls::postGroup(s, kGroupCopyPath, body);
  if (!data) return std::unexpected(data.error());
  auto answer = platform_json::parseJSONObject(*data);
  if (!answer) return std::unexpected(answer.error());
  // What follows is an extra to the copy, which the server has already made. If the answer is no
  // object or names no group, the refresh is skipped and the answer still goes to the host.
  if (answer->is_object()) {
    auto info = answer->find("groupInfo");
    const std::string newGroupId =
        info != answer->end() && info->is_object() ? platform_json::mapString(*info, {"groupId"}) : std::string();
    // Takes the id of the new group, not of the copied one. A failed refresh is only logged, so it
    // cannot turn a finished copy into a failure.
    if (!newGroupId.empty()) group_conv::refreshFolderConvAfterGroupJoin(*s.inst, s.ctx, s.tId, newGroupId);
  }
  // Moves the answer out, so reads of it have to stay above this line.
  return ordered_json(std::move(*answer));
}

}  // namespace

#define PC_GROUP_EXTRA_OP_DEFINE(name, step)                                                             \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) { \
    group_calls::runGroupOperation(c, #name, params, tId, cb, step);                                     \
  }
// These lines have to cover the names in PC_GROUP_ROBOT_COPY_OPS, which the install step walks to
// take each function's address.
PC_GROUP_EXTRA_OP_DEFINE(GrpGetRobotSubcribeList, robotListStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpAddRobot, addRobotStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpDeleteRobot, deleteRobotStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpUpdateRobot, updateRobotStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpGenerateQrCode, generateQrCodeStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpCopy, copyStep)
#undef PC_GROUP_EXTRA_OP_DEFINE

}  // namespace pc::api_impl::group_extra_calls
