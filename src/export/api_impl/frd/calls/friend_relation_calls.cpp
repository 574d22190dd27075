/*
 * Carries out the host's three friendship calls: the public functions hand their step to
 * runGroupAsync, and the step decodes the parameters, posts one change to the platform and then
 * brings the local state into line. Any failure up to and including the post returns at once, so
 * local state moves only after the platform has taken the change. Ending a friendship and changing
 * a remark then ask for a friend memory refresh and deal with the single chat, while the verify
 * switch patches and saves the cached settings.
 */
#include "export/api_impl/frd/calls/friend_relation_calls.h"

#include <string_view>

#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/frd/calls/friend_call_records.h"
#include "export/api_impl/frd/calls/friend_call_steps.h"
#include "export/api_impl/frd/calls/friend_pull.h"
#include "export/api_impl/frd/calls/friend_single_chats.h"
#include "export/api_impl/space/member_setting/setting_writes.h"

namespace pc::api_impl::friends {
namespace {

using nlohmann::json;

constexpr std::string_view kFrdDeletePath = "/platform/space/friend/delete";
constexpr std::string_view kFrdRemarkUpdatePath = "/platform/space/friend/remarkUpdate";

FriendAnswer removeRelationStep(const FriendCallScope& s) {
  auto p = decodeFriendParams<frdRemoveRelationParam>(s);
  if (!p) return std::unexpected(p.error());
  if (p->accountFriendId.empty()) return friendArgsRefused();
  const json body{{"friendAccountId", p->accountFriendId}, {"addToBlack", p->joinBlackList}};
  auto data = postFriendRoute(s, kFrdDeletePath, body);
  if (!data) return std::unexpected(data.error());
  // This at most starts a task and returns. The wipe below goes by the account id alone, so it
  // does not need the refreshed list.
  refreshFriendMemAfterChange(*s.inst);
  wipeLocalC2CAfterFriendDeleted(*s.inst, p->accountFriendId);
  return friendOkAnswer();
}

FriendAnswer updateRemarkStep(const FriendCallScope& s) {
  auto p = decodeFriendParams<frdUpdateRemarkParam>(s);
  if (!p) return std::unexpected(p.error());
  // Only the id is required; an empty remark passes and is sent as it is.
  if (p->accountFriendId.empty()) return friendArgsRefused();
  // The remark goes as the user typed it: blanks may be what they want shown.
  const json body{{"friendAccountId", p->accountFriendId}, {"remark", p->remark}};
  auto data = postFriendRoute(s, kFrdRemarkUpdatePath, body);
  if (!data) return std::unexpected(data.error());
  refreshFriendMemAfterChange(*s.inst);
  // Announced here and not left to the refresh, which does nothing when the memory is not ready or
  // a pull is already running.
  conv_events::notifyConversationDisplayChanged(*s.inst, s.ctx, s.tId, kSingleChat, p->accountFriendId);
  return friendOkAnswer();
}

FriendAnswer setAddVerifyStep(const FriendCallScope& s) {
  auto p = decodeFriendParams<frdSetAddVerifyParam>(s);
  if (!p) return std::unexpected(p.error());
  // The same object is posted and later applied to the cached copies, so the two cannot come to
  // differ.
  const json patch{{"friendNeedVerify", p->friendAddVerify}};
  auto data = space_member_setting::postPlatformAccountSettingUpdate(s.ctx, s.inst, s.tId, patch);
  if (!data) return std::unexpected(data.error());
  // The platform holds the new setting; the cached copies follow so that readers of the setting
  // and the next start see it without asking again.
  const std::string spaceId = guard::spaceIdFromParamJSON(s.params);
  space_member_setting::applySpaceFriendSettingLocalPatch(s.inst.get(), spaceId, patch);
  // Must follow the patch: the snapshot is written from the account cache as it stands now, and
  // saving first would let the next start read the old setting.
  session_persist::persistAccountInfoSnapshot(s.inst->loginUserID(), s.inst->uiSpaceId(),
                                              core_platform_host::hostOf(s.inst)->AccountCache());
  s.inst->LogI(s.tId, "accountExtProp",
               "accountExtProp FrdSetAddVerify ok, local setting patched tag=%v phase=%v tId=%v spaceId=%v "
               "friendAddVerify=%v",
               "accountExtProp", "setting_write_local_patch", s.tId, spaceId, p->friendAddVerify);
  return friendOkAnswer();
}

}  // namespace

void FrdRemoveRelation(core::Core& c, const std::string& params, const std::string& tId,
                       api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdRemoveRelation", tId, params, cb, &removeRelationStep);
}

void FrdUpdateRemark(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdUpdateRemark", tId, params, cb, &updateRemarkStep);
}

void FrdSetAddVerify(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  group_calls::runGroupAsync(c, "FrdSetAddVerify", tId, params, cb, &setAddVerifyStep);
}

}  // namespace pc::api_impl::friends
