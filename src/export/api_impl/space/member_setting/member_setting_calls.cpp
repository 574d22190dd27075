/*
 * Serves the host's calls on space member settings and member profiles. A public entry passes its
 * work function to guard::runTaskCall, and the work function returns either the answer text or an
 * error without touching the callback. Reads take their value from the setting loaders. Writes
 * check the input, post the patch to the platform and, once that succeeds, apply the same patch to
 * the local setting, so local state does not run ahead of a failed post. The space a setting call
 * acts on is taken from the raw params by guard::callSpaceId.
 */
#include "export/api_impl/space/member_setting/member_setting_calls.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/account/security/device_readings.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/task_call.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/frd/profile_sync/profile_sync.h"
#include "export/api_impl/space/member_setting/client_platform.h"
#include "export/api_impl/space/member_setting/member_profile.h"
#include "export/api_impl/space/member_setting/setting_reads.h"
#include "export/api_impl/space/member_setting/setting_writes.h"
#include "export/api_model/unknown_reason.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_member_setting {
namespace {

using guard::CallSpaceEntry;
using guard::TaskCallScope;
using CallAnswer = std::expected<std::string, errs::Error>;

constexpr std::string_view kMemberSettingModule = "spaceMemberSetting";
constexpr std::string_view kAccountExtPropTag = "accountExtProp";
const std::string kMemberSettingOk = R"({"ok":true})";

// Signed in means that the host session has a non-empty live access token.
bool memberSettingSignedIn(const core::CoreInstancePtr& inst) {
  return !platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty();
}

std::string memberSettingNodeOf(const core::CoreInstancePtr& inst) {
  return session_persist::coreSelectNodeId(core_platform_host::hostOf(inst).get());
}

CallAnswer getApplyFrdCfgWork(const TaskCallScope& s, const std::string& params) {
  // The decoded struct is used just to reject malformed params; the space id is read from the raw
  // text further down.
  auto p = export_api_impl_params::parseJSONParam<SpaceApplyFrdCfgParam>(params);
  if (!p) return std::unexpected(p.error());
  const std::string node = memberSettingNodeOf(s.inst);
  if (!memberSettingSignedIn(s.inst)) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  const std::string space = guard::callSpaceId(params);
  auto view = loadSpaceApplyFrdSetting(s.inst, s.ctx, s.tId, space);
  if (!view) {
    s.inst->LogW(s.tId, kMemberSettingModule,
                 "SpaceGetApplyFrdCfg load setting failed err=%v tId=%v nodeId=%v spaceId=%v", view.error(), s.tId,
                 node, space);
    return std::unexpected(view.error());
  }
  s.inst->LogI(s.tId, kMemberSettingModule,
               "SpaceGetApplyFrdCfg ok tag=%v phase=%v nodeId=%v spaceId=%v friendNeedVerify=%v "
               "allowAddByInviteCode=%v",
               kAccountExtPropTag, "space_setting_read", node, space, view->FriendNeedVerify,
               view->AllowAddByInviteCode);
  // The node goes into the answer next to the setting, which is why it is resolved before the
  // load.
  return spaceMemberConfigFromSetting(node, *view).dump();
}

CallAnswer modifyApplyFrdCfgWork(const TaskCallScope& s, const std::string& params) {
  auto p = export_api_impl_params::parseJSONParam<SpaceModifyApplyFrdCfgParam>(params);
  if (!p) return std::unexpected(p.error());
  if (p->params.is_null()) return std::unexpected(errcode::New(errcode::kArgs));
  nlohmann::json patch = nlohmann::json::object();
  if (p->params.is_object()) {
    // Only the invite-code switch is the host's to change here; friend verification has a call of
    // its own.
    if (auto it = p->params.find("addByFriendQrCode"); it != p->params.end()) {
      // The host's key is renamed to the setting's own: {"addByFriendQrCode":true} becomes
      // {"allowAddByInviteCode":true}. Other keys are ignored, and if none is left the call ends
      // with an argument error before anything is sent.
      patch["allowAddByInviteCode"] = account_security::boolFromAny(*it);
    }
  }
  if (patch.empty()) return std::unexpected(errcode::New(errcode::kArgs));
  // The platform comes first: on failure the call returns here, with the local setting and the
  // persisted snapshot unchanged.
  if (auto sent = postPlatformAccountSettingUpdate(s.ctx, s.inst, s.tId, patch); !sent) {
    return std::unexpected(sent.error());
  }
  const std::string space = guard::callSpaceId(params);
  applySpaceFriendSettingLocalPatch(s.inst.get(), space, patch);
  // Persisting needs the cached account; without one the step is skipped and the call still
  // succeeds, since the platform has already accepted the change.
  if (const auto cache = s.inst->getAccountCache()) {
    session_persist::persistAccountInfoSnapshot(s.inst->loginUserID(), s.inst->uiSpaceId(),
                                                core::sessionAccountOf(*cache));
  }
  s.inst->LogI(s.tId, kMemberSettingModule,
               "accountExtProp SpaceModifyApplyFrdCfg ok, local setting patched tag=%v phase=%v tId=%v spaceId=%v "
               "patchKeys=%v",
               kAccountExtPropTag, "setting_write_local_patch", s.tId, space, patch.size());
  return kMemberSettingOk;
}

CallAnswer getNoticeSwitchWork(const TaskCallScope& s, const std::string& params) {
  // The loader's own error is passed on as it is; a successful read is wrapped as {"value":true}
  // or {"value":false}.
  auto open = resolveSpaceMemberNoticeSwitchOpen(s.inst, s.ctx, s.tId, guard::callSpaceId(params));
  if (!open) return std::unexpected(open.error());
  return nlohmann::json{{"value", *open}}.dump();
}

// Param, platform and sign-in are checked in that order before anything is sent, so a platform
// without a switch field fails with an argument error even when signed out.
CallAnswer setNoticeSwitchWork(const TaskCallScope& s, const std::string& params) {
  auto open = parseNoticeSwitchOpenParam(params);
  if (!open) return std::unexpected(open.error());
  auto field = noticeSwitchSettingField(currentClientPlatform());
  if (!field) return std::unexpected(field.error());
  if (!memberSettingSignedIn(s.inst)) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  // The key depends on the client: closing the switch on "mac" sends {"notifyMacArm64":false}, and
  // the switches of other platforms are not part of the patch.
  const nlohmann::json patch{{*field, *open}};
  if (auto sent = postPlatformAccountSettingUpdate(s.ctx, s.inst, s.tId, patch); !sent) {
    return std::unexpected(api_model::withUnknownReason(sent.error()));
  }
  // The same patch object goes to the local setting, so a following local read finds the field
  // under the name that was posted.
  applySpaceFriendSettingLocalPatch(s.inst.get(), guard::callSpaceId(params), patch);
  return kMemberSettingOk;
}

CallAnswer memberProfileWork(const TaskCallScope& s, const std::string& params) {
  auto p = export_api_impl_params::parseJSONParam<SpaceMemberProfileParam>(params);
  if (!p) return std::unexpected(p.error());
  // The account id is only tested for blankness and is sent as given, while the group and apply
  // ids are trimmed. A blank group is sent as "default".
  if (text::IsBlank(p->accountId)) return std::unexpected(errcode::New(errcode::kArgs));
  std::string groupId = text::Trimmed(p->groupId);
  if (groupId.empty()) groupId = "default";
  const nlohmann::json body{{"accountId", p->accountId},
                            {"groupId", groupId},
                            {"fromBiz", p->fromBiz},
                            {"applyId", text::Trimmed(p->applyId)},
                            {"applyType", p->applyType}};
  auto data = platform_session::doPlatformAuthWithRefresh(s.ctx, core_platform_host::hostOf(s.inst).get(), s.tId,
                                                          "POST", kMemberProfileDetailPath, body);
  if (!data) return std::unexpected(data.error());
  // The session's node replaces whatever node the answer names, unless the session's is blank.
  auto profile = decodeSpaceMemberProfileInfo(*data, memberSettingNodeOf(s.inst));
  if (!profile) return std::unexpected(profile.error());
  // Runs after decoding has succeeded, so an empty, null or malformed answer never reaches the
  // relation data.
  member_profile_sync::applyRelationAccountFromProfile(*s.inst, *profile);
  return profile->dump();
}

}  // namespace

// `open` wins over `value` when both are present. What counts is whether the key was decoded, not
// whether it is true: {"open":false,"value":true} gives false. With neither key the result is an
// argument error, not a default.
std::expected<bool, errs::Error> parseNoticeSwitchOpenParam(std::string_view params) {
  if (text::IsBlank(params)) return std::unexpected(errcode::New(errcode::kArgs));
  auto p = export_api_impl_params::parseJSONParam<SpaceNoticeSwitchParam>(params);
  if (!p) return std::unexpected(p.error());
  // The decoded keys decide, not the text: a space id or another value spelled "open" must not
  // pick the key.
  if (p->open) return *p->open;
  if (p->value) return *p->value;
  return std::unexpected(errcode::New(errcode::kArgs));
}

// Like the entries below, it names itself to the guard and requires a call space; the work starts
// from the scope the guard builds, which carries the instance, context and task id.
void SpaceGetApplyFrdCfg(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "SpaceGetApplyFrdCfg", CallSpaceEntry::kRequired, params, tId, cb, &getApplyFrdCfgWork);
}

void SpaceModifyApplyFrdCfg(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "SpaceModifyApplyFrdCfg", CallSpaceEntry::kRequired, params, tId, cb,
                     &modifyApplyFrdCfgWork);
}

void SpaceGetMemberNoticeSwitchOpen(core::Core& c, const std::string& params, const std::string& tId,
                                    api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "SpaceGetMemberNoticeSwitchOpen", CallSpaceEntry::kRequired, params, tId, cb,
                     &getNoticeSwitchWork);
}

void SpaceSetMemberNoticeSwitchOpen(core::Core& c, const std::string& params, const std::string& tId,
                                    api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "SpaceSetMemberNoticeSwitchOpen", CallSpaceEntry::kRequired, params, tId, cb,
                     &setNoticeSwitchWork);
}

void SpaceGetMemberProfileInfo(core::Core& c, const std::string& params, const std::string& tId,
                               api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "SpaceGetMemberProfileInfo", CallSpaceEntry::kRequired, params, tId, cb,
                     &memberProfileWork);
}

}  // namespace pc::api_impl::space_member_setting
