/*
 * Sends setting changes to the platform by two routes: one waits and returns the error, the other
 * runs on its own task and returns nothing. Both work from the changed keys alone and never read
 * the stored record. The rule for a blank space id is kept here too, so callers settle the space
 * before either route uses it.
 */
#include "export/api_impl/conv/ext/conv_ext_sync.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_host/platform_post.h"
#include "export/api_impl/core/platform_session/conversation_calls.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_ext {

std::string translateParamSpaceId(const core::CoreInstance* inst, std::string_view spaceId) {
  if (!text::IsBlank(spaceId)) return text::Trimmed(spaceId);
  if (!inst) return std::string();
  return text::Trimmed(inst->currentSpaceId());
}

errs::Error syncConvExtConfigToPlatform(const core::CoreInstancePtr& inst, const std::string& tId,
                                        const vymodel::ConvUniqueModel& key, const nlohmann::json& patch) {
  // A null error means success, so with nothing to send the caller still answers ok on the
  // strength of its local save.
  if (!inst || !patch.is_object() || patch.empty()) return nullptr;
  auto host = core_platform_host::hostOf(inst);
  // Tested before the space, so a logged-out caller gets kNotLoggedIn even when the space is blank
  // too.
  if (platform_session::liveAccessToken(host.get()).empty()) return errcode::New(errcode::kNotLoggedIn);
  const std::string space = text::Trimmed(key.spaceId);
  if (space.empty()) return errcode::NewArgs();
  const nlohmann::json body{{"spaceId", space}, {"convId", key.convId}, {"convType", key.convType}, {"params", patch}};
  auto answer = core_platform_host::platformPostAuthJSON(guard::instCtx(inst.get(), tId), inst, tId,
                                                         kExtConfigSetPath, body);
  return answer ? nullptr : answer.error();
}

void syncLegacyConvConfigUpdate(const core::CoreInstancePtr& inst, const std::string& tId,
                                const vymodel::ConvUniqueModel& key, const nlohmann::json& patch) {
  if (!inst || !patch.is_object()) return;
  nlohmann::json fields = nlohmann::json::object();
  // Copies just these two names: {"isPinned": true, "maintainDay": 7} becomes {"isPinned": true}.
  for (const char* name : {"isPinned", "recvMsgOpt"}) {
    if (auto it = patch.find(name); it != patch.end()) fields[name] = *it;
  }
  if (fields.empty()) return;
  // Captures copies, since the caller's references may be gone by the time the task runs.
  guard::goWithBoundSpace([inst, tId, key, fields] {
    auto body = platform_session::buildPlatformConversationSetBody(key.spaceId, key.convType, key.convId, fields);
    if (!body) return;
    auto host = core_platform_host::hostOf(inst);
    (void)platform_session::postPlatformConversationSet(guard::instCtx(inst.get(), tId), host.get(), tId, *body);
  });
}

}  // namespace pc::api_impl::conv_ext
