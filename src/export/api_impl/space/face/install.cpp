/*
 * Plugs the own-member-face and space-language functions into the function tables through which
 * other areas call them: the core's self calls, the space switch steps, the sync watermark, the
 * platform notices and the message sender display. Install is the entry point and runs the three
 * helpers, each of which fills one table. The lambdas hold no face logic; they adapt arguments, or
 * turn an instance reference into the shared pointer a target wants.
 */
#include "export/api_impl/space/face/install.h"

#include <functional>

#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/conv/watermark/conv_sync_watermark.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/instance/space_self_calls.h"
#include "export/api_impl/core/instance/space_switch_steps.h"
#include "export/api_impl/core/platform_notice/member_face_seams.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "export/api_impl/space/face/space_face.h"
#include "export/api_impl/space/face/space_face_calls.h"
#include "export/api_impl/space/langs/space_langs.h"

namespace pc::api_impl::space_face {
namespace {

void installSpaceSwitchSteps() {
  using core::SpaceSwitchSteps;
  core::SetSpaceSwitchStep(&SpaceSwitchSteps::emitCurrentSpaceFace,
                           std::function<void(CoreInstance&, const std::string&, const core::SelfSpaceFace&)>(
                               [](CoreInstance& inst, const std::string& space, const core::SelfSpaceFace& face) {
                                 // The emitter takes the parts of the face, not the struct, so the
                                 // found flag is not passed on: a face marked as not found would
                                 // go out with whatever nickname and avatar it carries.
                                 emitCurrentSpaceFace(inst, space, face.nickname, face.avatar, face.version);
                               }));
  core::SetSpaceSwitchStep(&SpaceSwitchSteps::applyPulledJoinedMemberFace,
                           std::function<bool(CoreInstance&, const std::string&)>(&applyPulledJoinedMemberFace));
  core::SetSpaceSwitchStep(&SpaceSwitchSteps::reloadSelectedSpaceCaches,
                           std::function<void(CoreInstance&)>(&relation_cache::reloadSelectedSpaceCachesOnSwitch));
  core::SetSpaceSwitchStep(&SpaceSwitchSteps::applyCachedSpaceWatermark,
                           std::function<void(CoreInstance&)>([](CoreInstance& inst) {
                             // The target needs a shared pointer, which also keeps the instance
                             // alive during the call. When no shared owner is left, lock() gives
                             // null and the step does nothing.
                             if (auto held = inst.weak_from_this().lock()) conv_watermark::applyCachedSpaceWatermark(held);
                           }));
}

void installWatermarkSteps() {
  using conv_watermark::WatermarkSeams;
  // The same function serves the space switch step above, so a change to how a stored face is
  // applied affects both paths.
  conv_watermark::installWatermarkSeam(&WatermarkSeams::applyPulledJoinedMemberFace,
                                       std::function<bool(CoreInstance&, const std::string&)>(&applyPulledJoinedMemberFace));
  conv_watermark::installWatermarkSeam(
      &WatermarkSeams::ensureMainMemberSlot,
      std::function<void(CoreInstance&, const std::string&)>(
          [](CoreInstance& inst, const std::string& token) { ensureMainMemberSlot(inst, token); }));
  conv_watermark::installWatermarkSeam(&WatermarkSeams::hydrateSpaceTranslateLangsFromJoinedList,
                                       std::function<void(CoreInstance&, const joined_space::Json&)>(
                                           &space_langs::hydrateSpaceTranslateLangsFromJoinedList));
  conv_watermark::installWatermarkSeam(&WatermarkSeams::hydrateSpaceTranslateLangsFromJoinedMain,
                                       std::function<void(CoreInstance&, const joined_space::Json&)>(
                                           &space_langs::hydrateSpaceTranslateLangsFromJoinedMain));
}

void installNoticeSteps() {
  // Filled as a local value and handed over in one call once the last field is set.
  platform_notice::MemberFaceSeams seams;
  seams.applyVisibleMemberFace = &applyVisibleMemberFace;
  seams.setSpaceTranslateLangs = &space_langs::setSpaceTranslateLangs;
  seams.patchJoinedSpaceMemberTranslateLangs = [](const std::string& nodeId, const std::string& accountId,
                                                  const std::string& spaceId,
                                                  const std::vector<core::TranslateLang>& langs) {
    space_langs::patchJoinedSpaceMemberTranslateLangs(nodeId, accountId, spaceId, langs);
  };
  seams.parseTranslateLangsFromPayload = [](const nlohmann::json& payload) {
    return space_langs::parseTranslateLangsFromPayload(payload);
  };
  platform_notice::installMemberFaceSeams(std::move(seams));
}

}  // namespace

void Install() {
  // The braces fill the table by position. The last two functions have the same signature, so
  // swapping them would still compile and answer each call with the other's body.
  core::SetSpaceSelfCalls({&SpaceUpdateMemberInfo, &SpaceMemberModifyDefaultNickSync, &SetSelectSpaceId});
  installSpaceSwitchSteps();
  installWatermarkSteps();
  installNoticeSteps();
  // The sender display looks a face up by ids alone, without an instance, so it gets the face from
  // the joined-space record and not the one remembered in spaceFaces.
  conv_sender::SetJoinedSpaceMemberFace(
      [](const std::string& nodeId, const std::string& accountId, const std::string& spaceId) {
        return loadJoinedSpaceMemberFace(nodeId, accountId, spaceId);
      });
}

}  // namespace pc::api_impl::space_face
