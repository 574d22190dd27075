/*
 * Keeps the stored role-mark list of a space current, either from a list pushed inside a notice or
 * by fetching it from the platform. The notice handler stores a usable pushed list at once,
 * guarded by a version comparison; otherwise it starts a task that runs refreshRoleMarkListOnInst,
 * which fetches and stores through refreshRoleMarkList. Both paths end by rebuilding the show
 * marks for the node and space they wrote. The stored version moves only on the push path, and
 * only after the list itself was saved.
 */
#include "export/api_impl/space/notice/role_mark_list.h"

#include <optional>
#include <string>

#include "compat/errcode/errcode.h"
#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::space_notice {
namespace {

constexpr std::string_view kRoleMarkModule = "role_mark";

// {"list": value} as JSON text; none when the value holds text that is not valid UTF-8.
std::optional<std::string> encodePushedRoleMarkList(const nlohmann::json& list) {
  try {
    // dump() in its default strict mode throws on invalid UTF-8; turning that into "none" makes
    // the handler fetch the list instead of failing on the notice.
    return nlohmann::json{{"list", list}}.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool roleMarkDataIsEmpty(std::string_view data) {
  const std::string_view trimmed = text::TrimSpace(data);
  return trimmed.empty() || trimmed == "null";
}

}  // namespace

int64_t roleMarkedVerFromPayload(const nlohmann::json& payload) {
  if (!payload.is_object()) return 0;
  auto it = payload.find("roleMarkedVer");
  if (it == payload.end()) return 0;
  if (it->is_number()) return platform_json::valueInt64(*it);
  if (it->is_string()) {
    // The text goes through the JSON parser, so " 12 " gives 12, while text that parses to
    // anything but a number falls through to 0.
    const auto parsed = jsonx::ParseTree<nlohmann::json>(text::TrimSpace(it->get_ref<const std::string&>()));
    if (parsed.is_number()) return platform_json::valueInt64(parsed);
  }
  return 0;
}

errs::Error refreshRoleMarkList(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                std::string_view tId, std::string_view nodeId, std::string_view spaceId) {
  if (!inst) return errcode::New(errcode::kCoreNotReady);
  const std::string space = text::Trimmed(spaceId);
  const auto host = core_platform_host::hostOf(inst);
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, host.get(), tId, "POST", kRoleMarkListPath,
                                                          nlohmann::json{{"spaceId", space}});
  // A failed request returns before the store is touched, so the previously cached list stays in
  // place.
  if (!data) return data.error();
  const std::string_view list = roleMarkDataIsEmpty(*data) ? kEmptyRoleMarkList : std::string_view(*data);
  return systemcfg::SaveRoleMarkListCache(nodeId, space, list);
}

void refreshRoleMarkListOnInst(const core::CoreInstancePtr& inst, std::string_view spaceId, std::string_view tId) {
  if (!inst) return;
  if (platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty()) return;
  // Node and space are fixed before the request and reused for the rebuild, so a node switch
  // during the fetch cannot file the answer under the wrong node.
  const std::string node = inst->selectNodeId();
  const std::string space = text::Trimmed(spaceId);
  if (auto err = refreshRoleMarkList(guard::instCtx(inst.get(), tId), inst, tId, node, space)) {
    inst->LogW(tId, kRoleMarkModule, "refresh roleMarkList from notify failed spaceId=%v err=%v", space, err);
    return;
  }
  conv_watermark::rebuildSelectedSpaceShowMarkMapIfCurrent(*inst, node, space);
}

bool tryHandleRoleMarkListNotify(const core::CoreInstancePtr& inst, std::string_view /*kind*/,
                                 std::string_view action, std::string_view spaceId, std::string_view /*groupId*/,
                                 std::string_view /*operatorAccountId*/, const nlohmann::json& payload) {
  if (action != kRoleMarkListChanged) return false;
  // The notice counts as taken even without an instance, as its action belongs to this handler
  // alone.
  if (!inst) return true;
  std::string space = text::Trimmed(spaceId);
  if (space.empty()) space = inst->currentSpaceId();
  const std::string node = inst->selectNodeId();

  // Stays empty for a payload that is no object, an unselected node, a missing or null list, or a
  // list that cannot be encoded; each of these leads to the refresh below.
  std::optional<std::string> encoded;
  if (payload.is_object() && !node.empty()) {
    if (auto list = payload.find("list"); list != payload.end() && !list->is_null())
      encoded = encodePushedRoleMarkList(*list);
  }
  if (encoded) {
    const int64_t pushed = roleMarkedVerFromPayload(payload);
    const int64_t stored = engine_runtime::loadSpaceRoleMarkedVer(*inst, space);
    // Only a known, strictly older version is stale: with 7 stored, a push of 5 is dropped, while
    // 7 is stored again. A push without a usable version reads as 0 and skips the check.
    if (pushed > 0 && pushed < stored) {
      inst->LogI("", kRoleMarkModule, "role_mark_list_changed stale push ignored spaceId=%v pushVer=%v localVer=%v",
                 space, pushed, stored);
      return true;
    }
    // The list is saved before its version. Raising the version after a failed save would make a
    // later push of the right list look stale.
    if (auto err = systemcfg::SaveRoleMarkListCache(node, space, *encoded)) {
      inst->LogW("", kRoleMarkModule, "save roleMarkList from notify failed spaceId=%v err=%v", space, err);
    } else if (pushed > 0) {
      if (auto verErr = engine_runtime::saveSpaceRoleMarkedVerFromPush(*inst, space, pushed))
        inst->LogW("", kRoleMarkModule, "save roleMarkedVer from notify failed spaceId=%v err=%v", space, verErr);
    }
    conv_watermark::rebuildSelectedSpaceShowMarkMapIfCurrent(*inst, node, space);
    return true;
  }
  // The task captures its own copies of the instance pointer and the space, because the notice's
  // string views need not outlive this call.
  guard::goWithBoundSpace([inst, space] { refreshRoleMarkListOnInst(inst, space, kRoleMarkListChanged); });
  return true;
}

}  // namespace pc::api_impl::space_notice
