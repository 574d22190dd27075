/*
 * Carries out the group operations the host calls, from creating a group to listing the friends
 * who can be invited. The macro at the end gives each operation the same signature and passes its
 * step to runGroupOperation, which runs it with a GroupCallScope. A step decodes its parameters,
 * posts to the platform and brings local state into line only after success. Changes to the
 * membership re-sync the members, while leaving or disbanding also hides the conversation. An
 * error returned by a step becomes the operation's answer.
 */
#include "export/api_impl/grp/calls/life_cycle_ops.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/grp/calls/group_members.h"
#include "export/api_impl/grp/calls/group_records.h"
#include "export/api_impl/grp/calls/not_in_group_yet.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::group_calls {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kCreatePath = "/platform/space/group/create";
constexpr const char* kInvitePath = "/platform/space/group/invite";
constexpr const char* kKickPath = "/platform/space/group/kick";
constexpr const char* kDismissPath = "/platform/space/group/dismiss";
constexpr const char* kQuitPath = "/platform/space/group/quit";
constexpr const char* kTransferPath = "/platform/space/group/transfer";
constexpr const char* kSetAdminPath = "/platform/space/group/set_admin";
constexpr const char* kInviteFriendsPath = "/platform/space/group/invite_friends";
constexpr const char* kGroupModule = "group";

ordered_json okAnswer() { return ordered_json{{"ok", true}}; }
GroupAnswer argsFailure() { return std::unexpected(errcode::NewArgs()); }

template <class T>
std::expected<T, errs::Error> decodeParams(const GroupCallScope& s) {
  return export_api_impl_params::parseJSONParam<T>(s.params);
}

// Callers must test this cleaned list for emptiness and not the raw one, since entries without a
// usable id are dropped.
std::vector<std::string> inviteAccountIds(const std::vector<GroupInviteMember>& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m.accountId);
  return platform_json::trimNonEmptyStrings(ids);
}

// After leaving or disbanding: the joined groups re-synced and the conversation gone.
void dropGroupLocally(const GroupCallScope& s, const std::string& groupId) {
  group_conv::syncJoinedGroupsAfterMutation(*s.inst, s.ctx, s.tId, groupId);
  group_conv::hideGroupConversation(*s.inst, s.ctx, groupId);
}

// A quit the server refuses because the account is no longer in the group still leaves it locally.
errs::Error postQuit(const GroupCallScope& s, const std::string& groupId) {
  auto data = postGroup(s, kQuitPath, json{{"groupId", groupId}});
  // Null means the account is out of the group, now or since earlier, and lets the caller go on to
  // dropGroupLocally. With any other error the caller stops and the local conversation stays.
  if (data || isPlatformNotInGroupYetError(data.error())) return nullptr;
  return data.error();
}

GroupAnswer pullStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpPullParam>(s);
  if (!p) return std::unexpected(p.error());
  // An empty name or member list is not refused here; both are sent and the platform decides.
  const json body{{"groupName", text::Trimmed(p->groupName)}, {"memberAccountIds", inviteAccountIds(p->inviteMemberList)}};
  auto data = postGroup(s, kCreatePath, body);
  if (!data) return std::unexpected(data.error());
  json answer = jsonx::ParseTree<json>(*data);
  // Looking up a key needs an object, so any other answer is replaced by an empty one. The group
  // is then null, platformGroupToVY gives none and the call ends with kCoreUnknown, although the
  // create post itself succeeded.
  if (!answer.is_object()) answer = json::object();
  const json group = answer.contains("group") ? answer["group"] : json();
  auto info = platformGroupToVY(group);
  if (!info) return std::unexpected(errcode::New(errcode::kCoreUnknown));
  // The role and its source serve only the log line below; the answer carries just the group info.
  const auto role = resolveMyGroupRoleHybrid(*s.inst, s.ctx, s.tId, info->groupId);
  s.inst->LogI(s.tId, kGroupModule,
               "GrpPull create ok tag=%v operationID=%v groupId=%v creatorUserID=%v accountId=%v selfRole=%v "
               "roleSource=%v",
               s.tId, ccontext::OperationID(s.ctx.get()), info->groupId,
               platform_json::mapString(group, {"CreatorUserID", "creatorUserID", "creator_user_id"}),
               group_conv::ownAccountId(*s.inst), role.role, role.source);
  group_conv::refreshFolderConvAfterGroupJoin(*s.inst, s.ctx, s.tId, info->groupId);
  // The record is written as text and parsed back, so that it nests in the answer as an object and
  // not as a quoted string.
  return ordered_json{{"groupInfo", ordered_json::parse(jsonx::Write(*info))}};
}

GroupAnswer pullMemberToStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpPullMemberToParam>(s);
  if (!p) return std::unexpected(p.error());
  const auto ids = inviteAccountIds(p->inviteMemberList);
  // Checked after the ids are cleaned, so a list with only blank entries is refused before
  // anything is sent.
  if (p->groupId.empty() || ids.empty()) return argsFailure();
  auto data = postGroup(s, kInvitePath, json{{"groupId", p->groupId}, {"inviteAccountIds", ids}});
  if (!data) return std::unexpected(data.error());
  group_conv::syncGroupMembersAfterMutation(*s.inst, s.ctx, s.tId, p->groupId);
  return okAnswer();
}

GroupAnswer ejectMemberStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpEjectMemberParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() || p->accountId.empty()) return argsFailure();
  // The platform takes a list of accounts to remove, so the single account goes out as an array of
  // one.
  const json body{{"groupId", p->groupId}, {"kickAccountIds", json::array({p->accountId})}, {"addToBlack", p->joinBlackList}};
  auto data = postGroup(s, kKickPath, body);
  if (!data) return std::unexpected(data.error());
  group_conv::syncGroupMembersAfterMutation(*s.inst, s.ctx, s.tId, p->groupId);
  return okAnswer();
}

GroupAnswer disbandStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpGroupIdParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsFailure();
  auto data = postGroup(s, kDismissPath, json{{"groupId", p->groupId}});
  // Unlike a quit, a disband gets no special case for an account that is no longer in the group:
  // any refusal is returned and the group stays locally.
  if (!data) return std::unexpected(data.error());
  dropGroupLocally(s, p->groupId);
  return okAnswer();
}

GroupAnswer quitStep(const GroupCallScope& s) {
  // The plain decoder: an empty text is no record.
  GrpGroupIdParam p;
  if (auto err = jsonx::Read(s.params, p)) return std::unexpected(err);
  if (p.groupId.empty()) return argsFailure();
  if (auto err = postQuit(s, p.groupId)) return std::unexpected(err);
  dropGroupLocally(s, p.groupId);
  return okAnswer();
}

GroupAnswer ownerQuitStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpOwnerQuitParam>(s);
  if (!p) return std::unexpected(p.error());
  // The conversation id stands in only when the group id is empty; with both empty the call is
  // refused.
  const std::string groupId = !p->groupId.empty() ? p->groupId : p->convId;
  if (groupId.empty()) return argsFailure();
  const std::string newOwner = text::Trimmed(p->transferToMember);
  // The hand-over is optional. With a blank successor the quit is sent directly, and the platform
  // decides whether the owner may leave.
  if (!newOwner.empty()) {
    // A failed hand-over leaves the account in the group: no quit is sent.
    auto data = postGroup(s, kTransferPath, json{{"groupId", groupId}, {"newOwnerAccountId", newOwner}});
    if (!data) return std::unexpected(data.error());
    // Must not wait for the quit: if that fails, the transfer still stands on the platform and the
    // account is still a member, so the local members have to show the new owner already.
    group_conv::syncGroupMembersAfterMutation(*s.inst, s.ctx, s.tId, groupId);
  }
  if (auto err = postQuit(s, groupId)) return std::unexpected(err);
  dropGroupLocally(s, groupId);
  return okAnswer();
}

GroupAnswer transferOwnerStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpTransferOwnerParam>(s);
  if (!p) return std::unexpected(p.error());
  // The account id is the fallback for an empty new owner id. Neither is trimmed here, whereas
  // ownerQuitStep trims its successor.
  const std::string newOwner = !p->newOwnerAccountId.empty() ? p->newOwnerAccountId : p->accountId;
  if (p->groupId.empty() || newOwner.empty()) return argsFailure();
  auto data = postGroup(s, kTransferPath, json{{"groupId", p->groupId}, {"newOwnerAccountId", newOwner}});
  if (!data) return std::unexpected(data.error());
  group_conv::syncGroupMembersAfterMutation(*s.inst, s.ctx, s.tId, p->groupId);
  return okAnswer();
}

// The staff notice brings the new role into the stored relation; nothing changes locally here.
GroupAnswer setAdminStep(const GroupCallScope& s, bool isAdmin) {
  auto p = decodeParams<GrpSetAdminParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() || p->accountId.empty()) return argsFailure();
  // Naming and removing an administrator share this path; isAdmin alone tells them apart.
  auto data = postGroup(s, kSetAdminPath, json{{"groupId", p->groupId}, {"accountId", p->accountId}, {"isAdmin", isAdmin}});
  if (!data) return std::unexpected(data.error());
  return okAnswer();
}

GroupAnswer checkOnlyOneMemberStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpGroupIdParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return argsFailure();
  // One row is enough because only the total is read: a total of 1 answers true, 0 or 5 answers
  // false.
  auto rows = fetchPlatformGroupMembers(s.ctx, s.inst, s.tId, p->groupId, {}, 0, 1, "");
  if (!rows) return std::unexpected(rows.error());
  return ordered_json(rows->total == 1);
}

GroupAnswer listInviteFriendsStep(const GroupCallScope& s) {
  auto p = decodeParams<GrpListInviteFriendsParam>(s);
  if (!p) return std::unexpected(p.error());
  const std::string groupId = text::Trimmed(p->groupId);
  if (groupId.empty()) return argsFailure();
  // A page size of 0 or less becomes 100, but there is no upper limit here: 500 goes out as 500.
  // The cursor is passed on unchanged.
  const json body{{"groupId", groupId},
                  {"cursor", p->cursor},
                  {"pageSize", p->pageSize <= 0 ? 100 : p->pageSize},
                  {"keyword", text::Trimmed(p->keyword)}};
  auto data = postGroup(s, kInviteFriendsPath, body);
  if (!data) return std::unexpected(data.error());
  // Tested before parsing, because empty text is not valid JSON and would end in the error below.
  // It counts as an empty page, as a JSON null does.
  if (data->empty()) return ordered_json::object();
  ordered_json page = jsonx::ParseTree<ordered_json>(*data);
  // A discarded value must not leave this step: runGroupAsync reads it as success without data, so
  // a malformed reply would reach the host as a success.
  if (page.is_discarded() || !(page.is_object() || page.is_null())) {
    return std::unexpected(errs::New("invite friends answer is no JSON object", {"bytes", static_cast<int64_t>(data->size())}));
  }
  if (page.is_null()) return ordered_json::object();
  return page;
}

}  // namespace

// The name also becomes the method text given to runGroupOperation. A new operation needs an entry
// in PC_GROUP_LIFE_CYCLE_OPS too, which declares and installs it. A lambda step may hold commas
// only inside parentheses, or the preprocessor splits it into more arguments.
#define PC_GROUP_OP_DEFINE(name, step)                                                                  \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) { \
    runGroupOperation(c, #name, params, tId, cb, step);                                                 \
  }
PC_GROUP_OP_DEFINE(GrpPull, pullStep)
PC_GROUP_OP_DEFINE(GrpPullMemberTo, pullMemberToStep)
PC_GROUP_OP_DEFINE(GrpEjectMember, ejectMemberStep)
PC_GROUP_OP_DEFINE(GrpDisband, disbandStep)
PC_GROUP_OP_DEFINE(GrpQuit, quitStep)
PC_GROUP_OP_DEFINE(GrpOwnerQuit, ownerQuitStep)
PC_GROUP_OP_DEFINE(GrpTransferOwner, transferOwnerStep)
PC_GROUP_OP_DEFINE(GrpSetAdmin, [](const GroupCallScope& s) { return setAdminStep(s, true); })
PC_GROUP_OP_DEFINE(GrpRemoveAdmin, [](const GroupCallScope& s) { return setAdminStep(s, false); })
PC_GROUP_OP_DEFINE(GrpCheckOnlyOneMember, checkOnlyOneMemberStep)
PC_GROUP_OP_DEFINE(GrpListInviteFriends, listInviteFriendsStep)
#undef PC_GROUP_OP_DEFINE

}  // namespace pc::api_impl::group_calls
