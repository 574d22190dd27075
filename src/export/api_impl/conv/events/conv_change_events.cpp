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
#include "tools/jsonx/read_back.h"
#include "tools/jsonx/tree_parse.h"
#include "tools/jsonx/utf8.h"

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
  // The stale test reads a plain object, and of it only the identity: no copy of the whole item.
  nlohmann::json plain = nlohmann::json::object();
  for (const char* key : {"convType", "convId"}) {
    if (auto it = item->find(key); it != item->end()) plain[key] = *it;
  }
  if (conv_item::isStaleSpecialConvLocalRow(&row, &plain)) return std::nullopt;
  return item;
}

// The shown rows' items; false when the JSON is not a list of rows.
bool changedConvItems(core::CoreInstance& inst, const std::string& conversationsJSON, std::string& nodeId,
                      ConvListItems& items) {
  auto rows = jsonx::ParseTree<nlohmann::json>(conversationsJSON);
  if (!rows.is_array()) return false;
  nodeId = inst.selectNodeId();
  const auto ctx = guard::instCtx(&inst, "conv_changed");
  for (const auto& entry : rows) {
    if (!entry.is_object()) continue;
    LocalConversation row;
    model_struct::FromJson(LocalConversation::Meta(), entry, row);
    if (shouldOmitFromConvList(&row)) continue;
    if (auto item = shownItem(inst, ctx, "", nodeId, row)) items.push_back(std::move(*item));
  }
  return true;
}

std::string changedPayload(std::string_view nodeId, const ConvListItems& items) {
  return jsonx::Dump(nlohmann::ordered_json{{"nodeId", nodeId}, {"folderId", kFolderAll}, {"convList", items}});
}

// The object items as the folder steps have always had them, read back from the payload's text (in
// which two containers hold each item), taken out of `items`. None, with `items` left whole, when
// that text would not read back.
ConvListItems takeReadBackItems(ConvListItems& items) {
  constexpr size_t kItemDepth = jsonx::kMaxDepth - 2;
  for (const auto& item : items) {
    if (!jsonx::NestsWithin(item, kItemDepth)) return {};
  }
  ConvListItems kept;
  for (auto& item : items) {
    if (!item.is_object()) continue;
    jsonx::TakeReadBackForm(item, kItemDepth);
    kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace

std::string buildFolderConvListChangedPayload(core::CoreInstance& inst, const std::string& conversationsJSON) {
  std::string nodeId;
  ConvListItems items;
  if (!changedConvItems(inst, conversationsJSON, nodeId, items) || items.empty()) return {};
  return changedPayload(nodeId, items);
}

void emitFolderConvListChanged(core::CoreInstance& inst, const std::string& conversationsJSON) {
  conv_active::maybeSyncActiveConvHistory(inst, conversationsJSON);
  if (folderPagePushSuppressed(inst)) return queueFolderUnreadReport(inst, "");
  std::string nodeId;
  ConvListItems items;
  if (!changedConvItems(inst, conversationsJSON, nodeId, items) || items.empty()) {
    return queueFolderUnreadReport(inst, "");
  }
  if (auto shown = takeReadBackItems(items); !shown.empty()) {
    return applyOnlineFolderConvItems(inst, "", jsonx::utf8::Repaired(nodeId), shown);
  }
  // No item the folder steps could take: the payload goes to the host as it stands.
  const std::string payload = changedPayload(nodeId, items);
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
