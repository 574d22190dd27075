#include "export/api_impl/conv/events/conv_change_events.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/active/active_history.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "pkg/db/model_struct/field.h"
#include "tools/jsonx/writer.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_events {
namespace {

using model_struct::LocalConversation;

// Set around the engine write of every pulled page, so the pull reports its own rows.
bool folderPagePushSuppressed(core::CoreInstance& inst) {
  std::lock_guard lock(inst.folderPageMu);
  return inst.folderPageSuppressPush > 0;
}

// The built item unless it comes from an outdated row of a special conversation.
std::optional<nlohmann::ordered_json> shownItem(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                std::string_view tId, std::string_view nodeId,
                                                const LocalConversation& row) {
  auto item = localConversationToListItem(inst, ctx, tId, nodeId, row);
  if (!item) return std::nullopt;
  const nlohmann::json plain = *item;  // the stale test reads a plain object
  if (conv_item::isStaleSpecialConvLocalRow(&row, &plain)) return std::nullopt;
  return item;
}

}  // namespace

std::string buildFolderConvListChangedPayload(core::CoreInstance& inst, const std::string& conversationsJSON) {
  auto rows = jsonx::ParseTree<nlohmann::json>(conversationsJSON);
  if (!rows.is_array()) return {};
  const std::string nodeId = inst.selectNodeId();
  const auto ctx = guard::instCtx(&inst, "conv_changed");
  ConvListItems items;
  for (const auto& entry : rows) {
    if (!entry.is_object()) continue;
    LocalConversation row;
    model_struct::FromJson(LocalConversation::Meta(), entry, row);
    if (shouldOmitFromConvList(&row)) continue;
    if (auto item = shownItem(inst, ctx, "", nodeId, row)) items.push_back(std::move(*item));
  }
  if (items.empty()) return {};
  return jsonx::Dump(nlohmann::ordered_json{{"nodeId", nodeId}, {"folderId", kFolderAll}, {"convList", items}});
}

void emitFolderConvListChanged(core::CoreInstance& inst, const std::string& conversationsJSON) {
  conv_active::maybeSyncActiveConvHistory(inst, conversationsJSON);
  if (folderPagePushSuppressed(inst)) return queueFolderUnreadReport(inst, "");
  const std::string payload = buildFolderConvListChangedPayload(inst, conversationsJSON);
  if (payload.empty()) return queueFolderUnreadReport(inst, "");
  auto decoded = jsonx::ParseTree<nlohmann::ordered_json>(payload);
  ConvListItems items;
  std::string nodeId;
  if (decoded.is_object()) {
    if (auto it = decoded.find("nodeId"); it != decoded.end() && it->is_string()) nodeId = it->get<std::string>();
    if (auto it = decoded.find("convList"); it != decoded.end() && it->is_array()) {
      for (auto& item : *it) {
        if (item.is_object()) items.push_back(std::move(item));
      }
    }
  }
  if (!items.empty()) return applyOnlineFolderConvItems(inst, "", nodeId, items);
  if (auto self = inst.weak_from_this().lock()) {
    listener::emitListener(self, "OnFolderConvListChanged", payload,
                           [payload](const listener::ListenerPtr& l) { l->OnFolderConvListChanged(payload, ""); });
  }
  queueFolderUnreadReport(inst, "");
}

void emitFolderConvListDeletedForSceneConv(core::CoreInstance& inst, std::string_view tId, int32_t convType,
                                           std::string_view convId) {
  if (text::IsBlank(convId) || convType == conv_item::kConvSelfCmdSync) return;
  applyFolderConvDeleted(inst, tId, inst.selectNodeId(), convType, convId);
}

void notifyConversationDisplayChanged(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      int32_t convType, std::string_view convId) {
  if (!inst.userCtx || convId.empty()) return;
  auto db = engine_runtime::engineDB(inst);
  if (!db || inst.getOmbrixLoginStatus(tId) != engine::LoginStatus::Logged) return;
  auto row = db->GetConversation(ctx.get(), std::string(convId), convType);
  if (!row) return;
  if (shouldOmitFromConvList(&*row)) return emitFolderConvListDeletedForSceneConv(inst, tId, convType, convId);
  const std::string nodeId = inst.selectNodeId();
  auto item = shownItem(inst, ctx, tId, nodeId, *row);
  if (!item) return;
  const int64_t unread = item->value("unreadCount", int64_t{0});
  applyOnlineFolderConvItems(inst, tId, nodeId, {*item});
  inst.LogI(tId, "conv_events", "notifyConversationDisplayChanged scene=%v convId=%v unreadCount=%v", convType,
            convId, unread);
}

}  // namespace pc::api_impl::conv_events
