/*
 * Answers for the signed-in account's own settings in a space, going to the joined-space record
 * first and to the platform when the record cannot answer. Both loaders take node and account from
 * the instance, look up the record under (node, account, trimmed space), and on a miss fetch the
 * setting map and write it back, so a later read can skip the request. The friend-adding loader
 * yields a view that spaceMemberConfigFromSetting turns into JSON, while the switch loader picks
 * one field chosen by the client platform. uiSpaceMemberSetting stops at the record and sends no
 * request.
 */
#include "export/api_impl/space/member_setting/setting_reads.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/account/security/device_readings.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/space/member_setting/client_platform.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_member_setting {
namespace {

// The (node, account) whose joined-space record holds the own settings; the account is "" when
// nobody is signed in.
struct MemberSettingSlot {
  std::string nodeId;
  std::string accountId;
};
// Both parts are trimmed here, so a loader's lookup and its later write-back use the same key.
MemberSettingSlot memberSettingSlotOf(const core::CoreInstance& inst) {
  return {text::Trimmed(inst.selectNodeId()), text::Trimmed(inst.loginUserID())};
}

}  // namespace

std::expected<core::platformAccountSettingView, errs::Error> loadSpaceApplyFrdSetting(const core::CoreInstancePtr& inst,
                                                                                      const ccontext::ContextPtr& ctx,
                                                                                      std::string_view operationId,
                                                                                      std::string_view spaceId) {
  if (!inst) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) return std::unexpected(errcode::New(errcode::kArgs));
  const MemberSettingSlot slot = memberSettingSlotOf(*inst);
  if (slot.accountId.empty()) return std::unexpected(errcode::New(errcode::kAcctNotFound));

  std::optional<nlohmann::json> setting = joined_space::loadJoinedSpaceMemberSetting(slot.nodeId, slot.accountId, space);
  if (!setting) {
    // The fetch is given no space id, yet its answer is stored under `space`; the caller must
    // therefore run with that same space bound.
    auto fetched = core::fetchAccountSettingMap(ctx, inst, operationId);
    if (!fetched) return std::unexpected(fetched.error());
    setting = std::move(*fetched);
    // A successful answer without a setting is no error: nothing is cached, and the next call asks
    // the platform again.
    if (setting) joined_space::patchJoinedSpaceMemberSetting(slot.nodeId, slot.accountId, space, *setting);
  }
  core::platformAccountSettingView view = core::accountSettingFromExtProp(setting ? &*setting : nullptr);
  // Set last, so the view names the signed-in account whatever the setting itself held.
  view.AccountID = slot.accountId;
  return view;
}

nlohmann::json spaceMemberConfigFromSetting(std::string_view nodeId,
                                            const std::optional<core::platformAccountSettingView>& view) {
  return {{"nodeId", text::Trimmed(nodeId)},
          {"config",
           {{"friendAddVerify", view ? view->FriendNeedVerify : true},
            {"addByFriendQrCode", view ? view->AllowAddByInviteCode : false}}}};
}

std::optional<nlohmann::json> uiSpaceMemberSetting(const core::CoreInstance* inst) {
  if (inst == nullptr) return std::nullopt;
  const MemberSettingSlot slot = memberSettingSlotOf(*inst);
  if (slot.accountId.empty()) return std::nullopt;
  return joined_space::loadJoinedSpaceMemberSetting(slot.nodeId, slot.accountId, inst->uiSpaceId());
}

std::expected<bool, errs::Error> resolveSpaceMemberNoticeSwitchOpen(const core::CoreInstancePtr& inst,
                                                                    const ccontext::ContextPtr& ctx,
                                                                    std::string_view operationId,
                                                                    std::string_view spaceId) {
  // The field name comes first, so an unknown platform is reported even when the instance is
  // missing too.
  auto field = noticeSwitchSettingField(currentClientPlatform());
  if (!field) return std::unexpected(field.error());
  if (!inst) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) return std::unexpected(errcode::New(errcode::kArgs));

  const MemberSettingSlot slot = memberSettingSlotOf(*inst);
  if (!slot.accountId.empty()) {
    const auto cached = joined_space::loadJoinedSpaceMemberSetting(slot.nodeId, slot.accountId, space);
    if (cached) {
      // A cached setting that lacks the field does not count as an answer; control falls through
      // to the platform instead of assuming true.
      if (auto it = cached->find(*field); it != cached->end()) return account_security::boolFromAny(*it);
    }
  }
  // Reached only when the record gave no answer, so a cached switch is returned even without a
  // live token.
  if (platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty()) {
    return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  }
  auto fetched = core::fetchAccountSettingMap(ctx, inst, operationId);
  if (!fetched) return std::unexpected(fetched.error());
  const std::optional<nlohmann::json>& setting = *fetched;
  if (!setting) return true;
  if (!slot.accountId.empty()) joined_space::patchJoinedSpaceMemberSetting(slot.nodeId, slot.accountId, space, *setting);
  auto it = setting->find(*field);
  // A missing field means the switch is on: {} gives true, while a field that boolFromAny reads as
  // false gives false.
  return it == setting->end() || account_security::boolFromAny(*it);
}

}  // namespace pc::api_impl::space_member_setting
