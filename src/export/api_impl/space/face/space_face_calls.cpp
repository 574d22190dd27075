/*
 * Answers the host calls that change the own member face, ask whether the nickname was modified,
 * and select the shown space. The update runs on a worker: it validates the parameters, posts them
 * to the platform, and only after acceptance patches the joined-space record and applies the face
 * to the instance. The other two answer on the calling thread with a string, and have a fixed
 * answer when there is no instance.
 */
#include "export/api_impl/space/face/space_face_calls.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/ops/joined_space_ops.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/space/face/space_face.h"
#include "export/api_impl/space/invite_links/call_worker.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/space/store/main_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_face {
namespace {

using Json = nlohmann::ordered_json;

// Trimming each part lets an avatar whose parts are only blanks count as empty, and so as not
// given.
vymodel::AvatarRef trimmedAvatar(const vymodel::AvatarRef& a) {
  return vymodel::AvatarRef{text::Trimmed(a.objectId), text::Trimmed(a.providerId), text::Trimmed(a.objectKey)};
}

invite_links::CallAnswer updateMemberInfoWork(const core::CoreInstancePtr& inst, const std::string& params,
                                              const std::string& tId) {
  auto binding = guard::bindRequiredCallSpace(params);
  if (!binding) return std::unexpected(binding.error());
  auto p = export_api_impl_params::parseJSONParam<SpaceUpdateMemberInfoParam>(params);
  if (!p) return std::unexpected(p.error());
  const std::string nickname = text::Trimmed(p->nickname);
  const vymodel::AvatarRef avatar = trimmedAvatar(p->avatar);
  nlohmann::json body = nlohmann::json::object();
  if (!nickname.empty()) body["nickname"] = nickname;
  if (!avatar.IsEmpty()) body["avatar"] = nlohmann::json(conv_item::avatarRefToMap(avatar));
  // Tested before spaceId is added, since the body would never be empty afterwards. A call with a
  // blank nickname and an empty avatar is thus refused as bad arguments without a request.
  if (body.empty()) return std::unexpected(errcode::NewArgs());
  const std::string space = guard::callSpaceId(params);
  body["spaceId"] = space;
  auto host = core_platform_host::hostOf(inst);
  // Without a live token the call fails as not logged in before anything is posted.
  if (platform_session::liveAccessToken(host.get()).empty()) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto sent = platform_session::doPlatformAuthWithRefresh(guard::instCtx(inst.get(), tId), host.get(), tId, "POST",
                                                          kMemberProfileUpdatePath, body);
  if (!sent) return std::unexpected(sent.error());

  // Accepted: what was not given stays as it is.
  const core::SelfSpaceFace current = core::lookupSelfSpaceMemberFace(*inst, space);
  // If the current face is "A" with avatar X and only the nickname "B" was given, the result is
  // "B" with X. Blank input therefore means unchanged and cannot clear a nickname or avatar.
  const std::string nextNick = nickname.empty() ? current.nickname : nickname;
  const vymodel::AvatarRef nextAvatar = avatar.IsEmpty() ? current.avatar : avatar;
  const core_ops::JoinedSlot slot = core_ops::joinedSpaceSlotOf(inst.get());
  joined_space::patchJoinedSpaceMemberFace(slot.nodeId, slot.accountId, space, nextNick, nextAvatar);
  // The version stays the one held before the update, as the platform's answer is not read for a
  // new one.
  applyVisibleMemberFace(*inst, space, inst->loginUserID(), nextNick, nextAvatar, current.version, true);
  return nlohmann::json{{"ok", true}};
}

}  // namespace

void SpaceUpdateMemberInfo(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "SpaceUpdateMemberInfo", tId, cb)) return;
  // The work outlives this call, so it captures the instance pointer and the strings by value and
  // does not touch the core reference.
  invite_links::goAnswer(tId, std::move(cb),
                         [inst = c.Inst(), params, tId] { return updateMemberInfoWork(inst, params, tId); });
}

std::string SpaceMemberModifyDefaultNickSync(core::Core& c, const std::string& params, const std::string& tId) {
  // Not read below, but it must stay a named local: it lives until the return, so the nickname
  // check runs while the call's space is bound.
  auto binding = guard::bindCallSpace(params);
  auto g = guard::guardSync(&c, tId);
  if (!g.ok) return g.text;
  const core::CoreInstancePtr& inst = c.Inst();
  if (!inst) return "true";
  return inst->getHasModifyNick() ? "true" : "false";
}

std::string SetSelectSpaceId(core::Core& c, const std::string& params, const std::string& tId) {
  static const std::string kRefused = R"({"ok":false})";
  const core::CoreInstancePtr& inst = c.Inst();
  if (!inst || !inst->isSessionActive(tId)) return kRefused;
  const std::string node = inst->selectNodeId();
  std::string account = text::Trimmed(inst->loginUserID());
  // The signed-in user comes first; the selected account stands in only when that id is blank.
  if (account.empty()) account = inst->selectAccountId();
  if (node.empty() || account.empty()) return kRefused;
  const auto p = export_api_impl_params::syncParseParam<SetSelectSpaceIdParam>(params);
  std::string now;
  // The callback reads the shown space back from the instance and saves that value, so the stored
  // id and the answered id agree even when the parameter was blank. It fills a local by reference
  // that is used right after, so it has to run before setCurrentSpaceId returns.
  inst->setCurrentSpaceId(p.spaceId, [&] {
    now = inst->uiSpaceId();
    space_store::saveMainSpaceId(node, account, now);
  });
  return Json{{"ok", true}, {"spaceId", now}}.dump();
}

}  // namespace pc::api_impl::space_face
