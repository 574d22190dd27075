/*
 * Carries a settings change in two separate steps: one sends the patch to the platform, the other
 * merges it into the cached joined-space record. Neither step calls the other, so the caller must
 * run the local patch only after the post succeeded; otherwise reads served from the record would
 * show a value the platform never accepted.
 */
#include "export/api_impl/space/member_setting/setting_writes.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_member_setting {

std::expected<std::string, errs::Error> postPlatformAccountSettingUpdate(const ccontext::ContextPtr& ctx,
                                                                         const core::CoreInstancePtr& inst,
                                                                         std::string_view tId,
                                                                         const nlohmann::json& patch) {
  if (!patch.is_object() || patch.empty()) return std::unexpected(errcode::New(errcode::kArgs));
  return platform_session::doPlatformAuthWithRefresh(ctx, core_platform_host::hostOf(inst).get(), tId, "POST",
                                                     kMemberSettingUpdatePath, patch);
}

void applySpaceFriendSettingLocalPatch(const core::CoreInstance* inst, std::string_view spaceId,
                                       const nlohmann::json& patch) {
  // Returns silently, since a skipped cache update has no error to report; the caller cannot tell
  // it from an applied one.
  if (inst == nullptr || !patch.is_object() || patch.empty()) return;
  const std::string space = text::Trimmed(spaceId);
  const std::string account = text::Trimmed(inst->loginUserID());
  if (space.empty() || account.empty()) return;
  joined_space::patchJoinedSpaceMemberSetting(inst->selectNodeId(), account, space, patch);
}

}  // namespace pc::api_impl::space_member_setting
