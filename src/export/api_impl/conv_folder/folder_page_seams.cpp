/*
 * Keeps one process-wide observer of folder pulls behind a mutex, and answers the custom folder
 * calls with no effect and an empty page.
 */
#include "export/api_impl/conv_folder/folder_page_seams.h"

#include <mutex>
#include <utility>

#include "export/api_impl/conv_folder/conv_folder_page_state.h"

namespace pc::api_impl::conv_folder {
namespace {

std::mutex& observerMu() {
  static std::mutex mu;
  return mu;
}
FolderSyncObserver& observerSlot() {
  static FolderSyncObserver observer;
  return observer;
}

}  // namespace

void setFolderSyncObserver(FolderSyncObserver observer) {
  std::lock_guard lock(observerMu());
  observerSlot() = std::move(observer);
}

void noteFolderSyncAsked(std::string_view nodeId, std::string_view folderId, int reason) {
  // The observer is copied under the lock and called after its release, so it may itself call
  // setFolderSyncObserver without deadlock.
  FolderSyncObserver observer;
  {
    std::lock_guard lock(observerMu());
    observer = observerSlot();
  }
  if (observer) observer(nodeId, folderId, reason);
}

void fanoutCustomFolderChanges(core::CoreInstance&, std::string_view, std::string_view, const ListItems&, bool) {}

ListItems customFolderPage(core::CoreInstance&, std::string_view, std::string_view, std::string_view,
                           std::string_view, int32_t) {
  return {};
}

}  // namespace pc::api_impl::conv_folder
