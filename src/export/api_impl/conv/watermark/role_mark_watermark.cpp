/*
 * Decides whether the cached role-mark list of a space matches the watermark's version and, if
 * not, refreshes it, records the version, rebuilds the show marks and re-applies the language
 * package, in that order. A missing token or a failed refresh returns before the version is
 * recorded, so the next frame with that version tries again.
 */
#include "export/api_impl/conv/watermark/role_mark_watermark.h"

#include <string>

#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_watermark {

void syncRoleMarkFromWatermark(const core::CoreInstancePtr& inst, std::string_view spaceId, int64_t remoteVersion) {
  if (!inst) return;
  const std::string space = text::Trimmed(spaceId);
  const std::string node = inst->selectNodeId();
  const int64_t applied = engine_runtime::loadSpaceRoleMarkedVer(*inst, space);
  const auto cached = systemcfg::LoadRoleMarkListCache(node, space);
  // An empty list may be one the server never sent: it is asked for again even at an equal version.
  if (remoteVersion == applied && cached && !systemcfg::ParseRoleMarkList(*cached).empty()) return;

  const auto host = core_platform_host::hostOf(inst);
  if (platform_session::liveAccessToken(host.get()).empty()) {
    inst->LogI(kRoleMarkWatermarkOp, kWatermarkModule, "%s",
               "refresh roleMarkList from watermark skipped reason=missingAccessToken");
    return;
  }
  const std::string tId(kRoleMarkWatermarkOp);
  if (auto err = refreshRoleMarkList(guard::instCtx(inst.get(), tId), inst, tId, node, space)) {
    inst->LogW(tId, kWatermarkModule, "refresh roleMarkList from watermark failed spaceId=%v err=%v", space, err);
    return;
  }
  // Hands over the version read at the start, so that a change made during the refresh can be
  // noticed. A failed save is only logged: the list has been refreshed by then, so the steps below
  // still run.
  if (auto err = engine_runtime::saveSpaceRoleMarkedVer(*inst, space, applied, remoteVersion))
    inst->LogW(tId, kWatermarkModule, "save roleMarkedVer failed err=%v", err);
  rebuildSelectedSpaceShowMarkMapIfCurrent(*inst, node, space);
  refreshLanguagePackageFromRemote(*inst);
}

}  // namespace pc::api_impl::conv_watermark
