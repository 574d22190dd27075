/*
 * Answers the host's calls on group profiles, members, roles and controls. Changes go to the
 * platform first, and the stored relation or conversation is touched only after it accepts them,
 * so a refused change leaves local data as it was. Role and control queries are answered from the
 * stored relation, while profiles, member pages and the joined list are fetched. The steps return
 * a GroupAnswer and are wrapped as operations at the end.
 */
#include "export/api_impl/grp/profile_calls/profile_ops.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/grp/calls/group_members.h"
#include "export/api_impl/grp/calls/group_records.h"
#include "export/api_impl/grp/conv/group_engine.h"
#include "export/api_impl/grp/conv/group_profile_patch.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "export/api_impl/grp/profile_calls/call_steps.h"
#include "export/api_impl/grp/profile_calls/host_records.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::group_profile_calls {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kUpdateInfoPath = "/platform/space/group/update_info";
constexpr const char* kSetNicknamePath = "/platform/space/group/set_nickname";
constexpr const char* kProfilePath = "/platform/space/group/groupProfileInfoGet";
constexpr const char* kJoinedPath = "/platform/space/group/joined";
constexpr int32_t kMemberFrdStatus = 3;

GroupAnswer updateInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpUpdateInfoParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsRefused();
  const std::string name = text::Trimmed(p->groupName);
  json body{{"groupId", p->groupId}};
  // Two objects are filled side by side: body is what the platform receives, patch is what the
  // local conversation takes over after success. The avatar takes a different form in each,
  // avatarRefToMap's for the platform and the record's own JSON for the patch.
  json patch = json::object();
  if (!name.empty()) {
    body["groupName"] = name;
    patch["groupName"] = name;
  }
  if (!p->avatar.IsEmpty()) {
    body["avatar"] = conv_item::avatarRefToMap(p->avatar);
    patch["avatar"] = json::parse(jsonx::Write(p->avatar));
  }
  // body starts with groupId, so a size of 1 means there is nothing to change. A name of only
  // spaces without an avatar ends here and cannot blank the group's name.
  if (body.size() == 1) return argsRefused();
  auto data = group_calls::postGroup(s, kUpdateInfoPath, body);
  if (!data) return std::unexpected(data.error());
  group_conv::syncOmbrixGroupInfoEx(*s.inst, s.ctx, p->groupId, patch);
  return okAnswer();
}

GroupAnswer updateMyMemberInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpUpdateMyMemberInfoParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsRefused();
  // Unlike a group name, an empty nickname is not refused; it is sent and stored as empty text.
  const std::string nickname = text::Trimmed(p->nickname);
  auto data = group_calls::postGroup(s, kSetNicknamePath, json{{"groupId", p->groupId}, {"nickname", nickname}});
  if (!data) return std::unexpected(data.error());
  group_relation::storeGroupRelationFromPayload(*s.inst, s.ctx, p->groupId, json{{"groupNickname", nickname}});
  if (auto module = group_conv::groupModuleOf(*s.inst)) {
    // A failed sync is logged and the call still answers ok: the platform has accepted the
    // nickname and the relation has been updated by then, so an error would misreport the change.
    if (auto err = module->IncrSyncGroupAndMember(s.ctx, {p->groupId})) {
      s.inst->LogW(s.tId, group_conv::kGroupLogModule,
                   "GrpUpdateMyMemberInfo IncrSyncGroupAndMember failed err=%v groupId=%v", err, p->groupId);
    }
  }
  return okAnswer();
}

// The profile object, or 50122 when the platform has none for the group.
GroupAnswer decodeGroupProfileInfo(const std::string& data, const std::string& nodeId) {
  // A blank answer and a JSON null both mean the group is gone. Other non-objects, such as "[]" or
  // text that does not parse, give a general error that carries the answer's size but not its
  // content.
  if (text::IsBlank(data)) return std::unexpected(errcode::New(errcode::kGrpGone));
  ordered_json profile = jsonx::ParseTree<ordered_json>(data);
  if (profile.is_null()) return std::unexpected(errcode::New(errcode::kGrpGone));
  if (!profile.is_object()) {
    return std::unexpected(errs::New("group profile is no JSON object", {"bytes", static_cast<int64_t>(data.size())}));
  }
  // The selected node replaces any nodeId in the profile; when none is selected, the platform's
  // value stays.
  if (!nodeId.empty()) profile["nodeId"] = nodeId;
  return profile;
}

GroupAnswer profileInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpGetProfileInfoParam>(s);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = text::Trimmed(p->groupId);
  const std::string spaceId = text::Trimmed(p->spaceId);
  if (groupId.empty() || spaceId.empty()) return argsRefused();
  json body{{"spaceId", spaceId}, {"groupId", groupId}};
  // applyType travels only together with an applyId; without one, neither is sent.
  if (std::string applyId = text::Trimmed(p->applyId); !applyId.empty()) {
    body["applyId"] = applyId;
    body["applyType"] = p->applyType;
  }
  auto data = group_calls::postGroup(s, kProfilePath, body);
  if (!data) return std::unexpected(data.error());
  auto profile = decodeGroupProfileInfo(*data, selectedNode(s));
  // Returning here keeps the local conversation untouched when the profile is missing or
  // malformed.
  if (!profile) return profile;
  // The sync gets a plain json copy, while the host gets the ordered object with the platform's
  // key order intact.
  group_conv::syncLocalGroupConvFromProfile(*s.inst, s.ctx, s.tId, groupId, json(*profile));
  return profile;
}

// The own account: the cached account's id when known, else the signed-in user.
std::string ownAccountForMemberInfo(const core::CoreInstance& inst) {
  // A cached id of only spaces counts as unknown and falls through to the signed-in user.
  if (auto cache = inst.getAccountCache()) {
    if (std::string id = text::Trimmed(cache->Info.accountId); !id.empty()) return id;
  }
  return text::Trimmed(inst.loginUserID());
}

// Puts the own member record together from the account, the own face in the space and the stored
// relation, without posting a request itself. The group must be named and an account known;
// otherwise the call fails before anything is looked up.
GroupAnswer myMemberInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpSpaceGroupParam>(s);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = text::Trimmed(p->groupId);
  if (groupId.empty()) return argsRefused();
  const std::string accountId = ownAccountForMemberInfo(*s.inst);
  if (accountId.empty()) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  const core::SelfSpaceFace face = core::lookupSelfSpaceMemberFace(*s.inst, "");
  const std::string nickname = text::Trimmed(face.nickname);
  const std::string groupNickname =
      text::Trimmed(group_relation::resolveSelfGroupNickname(*s.inst, s.ctx, groupId, std::nullopt));
  const int32_t role = resolveOwnRoleLogged(s, "GrpGetMyMemberInfo", groupId, accountId);
  // The group nickname wins, then the space nickname, then the account id. With no group nickname
  // and "Ann" as nickname it is "Ann"; with neither it is the id, which was checked above, so the
  // name is not empty.
  const std::string showName = !groupNickname.empty() ? groupNickname : !nickname.empty() ? nickname : accountId;
  return ordered_json{{"nodeId", selectedNode(s)},
                      {"groupId", groupId},
                      {"accountId", accountId},
                      {"nickname", nickname},
                      {"groupNickname", groupNickname},
                      {"showName", showName},
                      {"avatar", conv_item::avatarRefToMap(face.avatar)},
                      {"role", role},
                      {"isManager", role == 100 || role == 60},
                      {"frdStatus", kMemberFrdStatus}};
}

GroupAnswer myRoleStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpSpaceGroupParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsRefused();
  // The answer is the bare role number. A group id of only spaces passes the check above but
  // counts as blank in resolveOwnRoleLogged, which then gives 20.
  return ordered_json(resolveOwnRoleLogged(s, "GrpGetMyRole", p->groupId, s.inst->loginUserID()));
}

GroupAnswer memberRoleStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpMemberInfoParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() || p->accountId.empty()) return argsRefused();
  // The role of any named account, taken from the stored relation like the own one, but without
  // the log line.
  return ordered_json(
      group_relation::resolveAccountRoleFromConvStaff(*s.inst, s.ctx, p->groupId, std::nullopt, p->accountId).role);
}

// Expects m.role to be resolved already, since the role flags compare against it. A member with a
// role other than 100, 60 or 20 can be dropped only by ignoreMe. self must be trimmed by the
// caller.
bool ignoredByFlags(const grpMemberPageParam& p, const group_calls::GroupMemberVY& m, const std::string& self) {
  if (p.ignoreMe && text::Trimmed(m.accountId) == self) return true;
  return (p.ignoreOwner && m.role == 100) || (p.ignoreAdmin && m.role == 60) || (p.ignoreNormal && m.role == 20);
}

GroupAnswer memberListPageStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpMemberPageParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsRefused();
  const std::string keyword = text::Trimmed(p->keyword);
  // Sizes are kept between 1 and 100: 0 becomes 20, 50 stays, 250 becomes 100. A negative page
  // number is read as the first page, 0.
  const int32_t pageSize = p->pageSize <= 0 ? 20 : (p->pageSize > 100 ? 100 : p->pageSize);
  const int32_t pageNum = p->pageNum < 0 ? 0 : p->pageNum;
  auto rows = group_calls::fetchPlatformGroupMembers(s.ctx, s.inst, s.tId, p->groupId, {}, pageNum, pageSize, keyword);
  if (!rows) return std::unexpected(rows.error());
  // Loaded once for the whole page, so all rows are judged by the same relation.
  const group_relation::LoadedRelation relation =
      group_relation::loadGroupRelationPayload(*s.inst, s.ctx, p->groupId, std::nullopt);
  const std::string nodeId = selectedNode(s);
  const std::string self = text::Trimmed(s.inst->loginUserID());
  ordered_json kept = ordered_json::array();
  for (const json& row : rows->members) {
    auto member = group_calls::platformMemberRowToVY(nodeId, p->groupId, row, kMemberFrdStatus);
    if (!member) continue;
    // The stored relation decides the role, overriding whatever the row conversion set. Without a
    // valid relation each member counts as 20: ignoreOwner and ignoreAdmin then drop nobody, and
    // ignoreNormal drops every row. This has to come before ignoredByFlags.
    member->role = relation.valid
                       ? group_relation::resolveMyRoleFromGroupRelation(relation.relation, member->accountId).role
                       : 20;
    if (ignoredByFlags(*p, *member, self)) continue;
    // Writing the record and parsing it back gives the host the field names and order of the
    // record's own JSON form.
    kept.push_back(ordered_json::parse(jsonx::Write(*member)));
  }
  const bool byKeyword = !keyword.empty();
  // With a keyword, the total is the number of rows kept and no further page is announced: 3
  // matches give total 3 and hasMore false. Without one, both follow the platform's total, counted
  // before the ignore flags. For 45 members at size 20, page 1 gives 40 < 45 and hasMore true,
  // page 2 gives false.
  const int64_t total = byKeyword ? static_cast<int64_t>(kept.size()) : rows->total;
  const bool hasMore = !byKeyword && pageHasMore(pageNum, pageSize, rows->total);
  return ordered_json{{"hasMore", hasMore}, {"resultData", std::move(kept)}, {"total", total}};
}

GroupAnswer joinedListStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpMemberPageParam>(s);
  if (!p) return std::unexpected(p.error());
  const int32_t pageNum = p->pageNum < 0 ? 0 : p->pageNum;
  // Only the lower bound is corrected here; unlike the member page, a large size is passed on as
  // given.
  const int32_t pageSize = p->pageSize <= 0 ? 20 : p->pageSize;
  auto data = group_calls::postGroup(s, kJoinedPath, json{{"pageNum", pageNum}, {"pageSize", pageSize}});
  if (!data) return std::unexpected(data.error());
  auto rows = platform_json::parseMemberRowsFromPlatform(*data);
  if (!rows) return std::unexpected(rows.error());
  const std::string nodeId = selectedNode(s);
  ordered_json items = ordered_json::array();
  for (const json& group : rows->members) {
    const std::string groupId = platform_json::mapString(group, {"groupId", "GroupID", "groupID"});
    // Groups without an id are skipped, yet total and hasMore still follow the platform's count,
    // so a page may be shorter than its size.
    if (groupId.empty()) continue;
    items.push_back(ordered_json{{"nodeId", nodeId},
                                 {"groupId", groupId},
                                 {"groupName", platform_json::mapString(group, {"groupName", "displayName"})}});
  }
  return ordered_json{
      {"hasMore", pageHasMore(pageNum, pageSize, rows->total)}, {"resultData", std::move(items)}, {"total", rows->total}};
}

// The group may be named by either field; groupId wins when both are filled.
std::string controlGroupOf(const grpControlParam& p) { return !p.groupId.empty() ? p.groupId : p.convId; }

GroupAnswer getControlInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpControlParam>(s);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = controlGroupOf(*p);
  if (groupId.empty()) return argsRefused();
  // Read from the stored relation; this step posts no request.
  return ordered_json(group_relation::resolveGroupControlFromRelation(*s.inst, s.ctx, groupId));
}

GroupAnswer setControlInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpControlParam>(s);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = controlGroupOf(*p);
  // updateMap wins by being present, not by having content: an empty updateMap hides a filled
  // params and leads to the refusal below. With neither given, the update is empty.
  const ControlUpdate update = p->updateMap ? *p->updateMap : p->params.value_or(ControlUpdate{});
  const json patch = settingPatchFromUpdate(update);
  // The patch is also empty when each key was held back. {"muteNum": 5} alone is refused without a
  // request.
  if (groupId.empty() || patch.empty()) return argsRefused();
  auto data = group_calls::postGroup(s, kUpdateInfoPath, json{{"groupId", groupId}, {"setting", patch}});
  if (!data) return std::unexpected(data.error());
  // The order matters: the setting is merged only after the platform accepted it, and the
  // notification follows the merge, so whoever reads the stored setting on hearing it finds the
  // new values.
  group_relation::mergeGroupRelationSettingPatch(*s.inst, s.ctx, groupId, patch);
  engine_runtime::notifyGroupConvInputRestrictionChanged(*s.inst, groupId);
  return okAnswer();
}

GroupAnswer myUseControlInfoStep(const GroupCallScope& s) {
  auto p = decodeGroupParams<grpControlParam>(s);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = controlGroupOf(*p);
  // A missing group is no error here. The host gets the controls of an ordinary member under an
  // empty setting, with file sharing as the only switch turned on.
  if (groupId.empty()) return buildMyUseControlInfo(20, json::object());
  const int32_t role = resolveOwnRoleLogged(s, "GrpGetMyUseControlInfo", groupId, s.inst->loginUserID());
  return buildMyUseControlInfo(role, group_relation::resolveGroupControlFromRelation(*s.inst, s.ctx, groupId));
}

}  // namespace

// Makes the public operation around a step; the name is also passed on as text. As the steps
// return their answer instead of calling cb, delivering it is left to runGroupOperation.
#define PC_GROUP_PROFILE_OP_DEFINE(name, step)                                                                \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) { \
    group_calls::runGroupOperation(c, #name, params, tId, cb, step);                                          \
  }
PC_GROUP_PROFILE_OP_DEFINE(GrpUpdateInfo, updateInfoStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpUpdateMyMemberInfo, updateMyMemberInfoStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetMyMemberInfo, myMemberInfoStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetMyRole, myRoleStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetMemberRole, memberRoleStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetMemberListPageInfo, memberListPageStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetJoinedList, joinedListStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetControlInfo, getControlInfoStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpSetControlInfo, setControlInfoStep)
PC_GROUP_PROFILE_OP_DEFINE(GrpGetMyUseControlInfo, myUseControlInfoStep)
#undef PC_GROUP_PROFILE_OP_DEFINE

// Its own frame: the calling task binds no space; the worker binds the one the call requires.
void GrpGetProfileInfo(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // tId comes before params here, the reverse of runGroupOperation's order. Both are strings, so
  // swapping them would still compile.
  group_calls::runGroupAsync(c, "GrpGetProfileInfo", tId, params, cb, profileInfoStep);
}

}  // namespace pc::api_impl::group_profile_calls
