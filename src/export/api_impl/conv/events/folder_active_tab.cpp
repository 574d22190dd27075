#include "export/api_impl/conv/events/folder_active_tab.h"

#include <mutex>

#include "tools/text/text.h"

namespace pc::api_impl::conv_events {

std::string normalizeFolderId(std::string_view folderId) {
  std::string folder = text::Trimmed(folderId);
  return folder.empty() ? std::string(kFolderAll) : folder;
}

void setActiveConvFolder(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId) {
  std::lock_guard lock(inst.folderPageMu);
  inst.folderPageActive[text::Trimmed(nodeId)] = normalizeFolderId(folderId);
}

std::string activeConvFolder(core::CoreInstance& inst, std::string_view nodeId) {
  std::lock_guard lock(inst.folderPageMu);
  auto it = inst.folderPageActive.find(text::Trimmed(nodeId));
  return it == inst.folderPageActive.end() ? std::string() : it->second;
}

bool shouldReportActiveFolder(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId) {
  const std::string active = activeConvFolder(inst, nodeId);
  return active.empty() || active == normalizeFolderId(folderId);
}

}  // namespace pc::api_impl::conv_events
