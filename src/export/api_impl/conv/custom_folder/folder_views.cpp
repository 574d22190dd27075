#include "export/api_impl/conv/custom_folder/folder_views.h"

#include <algorithm>
#include <unordered_map>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_unread.h"
#include "export/api_impl/conv/unread_reports/folder_counts.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::conv_custom_folder {
namespace {

constexpr int32_t kDefaultPageSize = 20;

const convFolderDTO* findFolder(const convFolderSnapshot& snap, std::string_view folderId) {
  for (const auto& f : snap.folders)
    if (f.folderId == folderId) return &f;
  return nullptr;
}

std::unordered_map<std::string, int32_t> memberPinModes(const convFolderDTO& folder) {
  std::unordered_map<std::string, int32_t> modes;
  for (const auto& m : folder.convs) modes.emplace(convFolderMemberKey(m.convId, m.convType), m.isPinned);
  return modes;
}

void applyPinMode(ListItem& item, int32_t mode) {
  if (mode == kPinPinned) item["isPinned"] = true;
  if (mode == kPinUnpinned) item["isPinned"] = false;
}

std::string rowMemberKey(const model_struct::LocalConversation& row) {
  const auto [type, id] = conv_item::convIdFromLocalConversation(&row);
  return convFolderMemberKey(id, type);
}

}  // namespace

VisibleConvMap visibleConvByKey(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  VisibleConvMap out;
  const auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return out;
  auto rows = engine->GetAllConversationList(ctx);
  if (!rows) return out;
  for (auto& row : *rows) {
    if (conv_events::shouldOmitFromConvList(&row)) continue;
    const auto [type, id] = conv_item::convIdFromLocalConversation(&row);
    if (type != conv_item::kConvSingle && type != conv_item::kConvGroup) continue;
    out.emplace(convFolderMemberKey(id, type), std::move(row));
  }
  return out;
}

int32_t customFolderUnread(const core::CoreInstance& inst, const convFolderDTO& folder,
                           const VisibleConvMap& visible) {
  int64_t sum = 0;
  for (const auto& m : folder.convs) {
    const auto it = visible.find(convFolderMemberKey(m.convId, m.convType));
    if (it == visible.end()) continue;
    const int64_t n = conv_item::displayUnreadCount(&it->second, conv_events::isEnterConversation(inst, it->second));
    if (n > 0) sum += n;
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

nlohmann::ordered_json convFolderSettingView(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  const convFolderSnapshot snap = loadConvFolderSnapshot(inst, ctx);
  const VisibleConvMap visible = snap.folders.empty() ? VisibleConvMap{} : visibleConvByKey(inst, ctx);
  nlohmann::ordered_json folders = nlohmann::ordered_json::array();
  for (const auto& f : snap.folders) {
    nlohmann::ordered_json convs = nlohmann::ordered_json::array();
    int32_t count = 0;
    for (const auto& m : f.convs) {
      convs.push_back({{"convId", m.convId}, {"convType", m.convType}, {"isPinned", m.isPinned}});
      if (visible.contains(convFolderMemberKey(m.convId, m.convType))) ++count;
    }
    folders.push_back({{"folderId", f.folderId},
                       {"name", f.name},
                       {"enabled", f.enabled},
                       {"sort", f.sort},
                       {"convCount", count},
                       {"convs", std::move(convs)}});
  }
  return {{"showBar", snap.showBar},
          {"unreadEnabled", snap.unreadEnabled},
          {"version", snap.version},
          {"folders", std::move(folders)}};
}

std::vector<nlohmann::json> visibleCustomFolderTabs(core::CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  const convFolderSnapshot snap = loadConvFolderSnapshot(inst, ctx);
  if (!snap.showBar) return {};
  std::vector<nlohmann::json> tabs;
  tabs.push_back({{"folderId", "all"}, {"folderName", i18n::T("cmn_all")}, {"unreadCount", 0}});
  if (snap.unreadEnabled) {
    const auto counts = unread_reports::countConvFolderUnread(inst, ctx, "", inst.selectNodeId());
    tabs.push_back(
        {{"folderId", "filter_unread"}, {"folderName", i18n::T("conv_folder_unread")}, {"unreadCount", counts.unread}});
  }
  std::vector<const convFolderDTO*> enabled;
  for (const auto& f : snap.folders)
    if (f.enabled) enabled.push_back(&f);
  if (enabled.empty()) return tabs;
  std::stable_sort(enabled.begin(), enabled.end(), [](const convFolderDTO* a, const convFolderDTO* b) {
    return a->sort != b->sort ? a->sort < b->sort : a->folderId < b->folderId;
  });
  const VisibleConvMap visible = visibleConvByKey(inst, ctx);
  for (const auto* f : enabled)
    tabs.push_back({{"folderId", f->folderId}, {"folderName", f->name}, {"unreadCount", customFolderUnread(inst, *f, visible)}});
  return tabs;
}

ListItems customFolderListItems(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                std::string_view nodeId, std::string_view folderId) {
  const convFolderSnapshot snap = loadConvFolderSnapshot(inst, ctx);
  const convFolderDTO* folder = findFolder(snap, folderId);
  if (!folder) return {};
  const auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return {};
  auto rows = engine->GetAllConversationList(ctx);
  if (!rows) return {};
  const auto modes = memberPinModes(*folder);
  ListItems out;
  conv_events::ListItemCache cache;
  for (const auto& row : *rows) {
    if (row.ConvType == conv_item::kConvMemos || conv_events::shouldOmitFromConvList(&row)) continue;
    const auto mode = modes.find(rowMemberKey(row));
    if (mode == modes.end()) continue;
    auto item = conv_events::localConversationToListItem(inst, ctx, tId, nodeId, row, &cache);
    if (!item) continue;
    applyPinMode(*item, mode->second);
    out.push_back(std::move(*item));
  }
  // Memos live in "main" whichever space the folder belongs to.
  const auto memosMode =
      modes.find(convFolderMemberKey(conv_item::specialConvId(conv_item::kConvMemos), conv_item::kConvMemos));
  if (memosMode != modes.end()) {
    if (auto memos = conv_folder::sharedMemosListItem(inst, &ctx, tId, nodeId)) {
      applyPinMode(*memos, memosMode->second);
      out.push_back(std::move(*memos));
    }
  }
  conv_folder::sortFolderConvListItems(out);
  return out;
}

ListItems customFolderPage(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, std::string_view afterUniqueId, int32_t limit) {
  ListItems items = customFolderListItems(inst, guard::instCtx(&inst, tId), tId, nodeId, folderId);
  size_t start = 0;
  if (!afterUniqueId.empty()) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (conv_folder::folderItemUniqueId(items[i]) == afterUniqueId) {
        start = i + 1;
        break;
      }
    }
  }
  if (start >= items.size()) return {};
  const size_t size = static_cast<size_t>(limit > 0 ? limit : kDefaultPageSize);
  const size_t end = std::min(items.size(), start + size);
  return ListItems(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(start)),
                   std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
}

ListItems customFolderMatchedItems(const convFolderDTO& folder, const ListItems& items) {
  if (items.empty() || folder.convs.empty()) return {};
  const auto modes = memberPinModes(folder);
  ListItems out;
  for (const auto& item : items) {
    const auto mode = modes.find(
        convFolderMemberKey(conv_folder::textFromMapAny(item, "convId"), conv_folder::int32FromMapAny(item, "convType")));
    if (mode == modes.end()) continue;
    ListItem copy = item;
    applyPinMode(copy, mode->second);
    out.push_back(std::move(copy));
  }
  return out;
}

void fanoutCustomFolderChangesWithSnap(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                       const ListItems& items, bool deleted, const convFolderSnapshot& snap) {
  if (!snap.showBar) return;
  for (const auto& folder : snap.folders) {
    if (!folder.enabled) continue;
    const ListItems matched = customFolderMatchedItems(folder, items);
    if (matched.empty() || !conv_events::shouldReportActiveFolder(inst, nodeId, folder.folderId)) continue;
    if (deleted) {
      conv_events::emitFolderConvListDeletedItems(inst, tId, nodeId, folder.folderId, matched);
    } else {
      conv_events::emitFolderConvListChangedItems(inst, tId, nodeId, folder.folderId, matched);
    }
  }
}

void fanoutCustomFolderChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               const ListItems& items, bool deleted) {
  if (items.empty()) return;
  fanoutCustomFolderChangesWithSnap(inst, tId, nodeId, items, deleted,
                                    loadConvFolderSnapshot(inst, guard::instCtx(&inst, tId)));
}

void reportCustomFolderUnread(core::CoreInstance& inst, const std::string& operationId, std::string_view nodeId) {
  const auto ctx = guard::instCtx(&inst, operationId);
  const convFolderSnapshot snap = loadConvFolderSnapshot(inst, ctx);
  if (!snap.showBar) return;
  const VisibleConvMap visible = visibleConvByKey(inst, ctx);
  for (const auto& folder : snap.folders) {
    if (!folder.enabled) continue;
    unread_reports::reportFolderUnreadCount(inst, operationId, nodeId, folder.folderId,
                                            customFolderUnread(inst, folder, visible), /*force=*/false);
  }
}

}  // namespace pc::api_impl::conv_custom_folder
