/*
 * Keeps two replaceable sets of callbacks, the pull observer and the custom folder steps, each
 * behind its own mutex. Callers copy a callback out under the lock and run it after unlocking, so
 * a callback may itself install a new one without deadlock.
 */
#include "export/api_impl/conv/folder/folder_page_seams.h"

#include <mutex>
#include <utility>

#include "export/api_impl/conv/folder/conv_folder_page_state.h"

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

std::mutex& stepsMu() {
  static auto* mu = new std::mutex();  // reached from folder work that may run during process exit
  return *mu;
}
CustomFolderSteps& stepsSlot() {
  // Never freed, for the same reason as its mutex.
  static auto* steps = new CustomFolderSteps();
  return *steps;
}
CustomFolderSteps loadedSteps() {
  std::lock_guard lock(stepsMu());
  return stepsSlot();
}

}  // namespace

// Replaces both steps together: installing only a page step drops an earlier fanout.
void setCustomFolderSteps(CustomFolderSteps steps) {
  std::lock_guard lock(stepsMu());
  stepsSlot() = std::move(steps);
}

void setFolderSyncObserver(FolderSyncObserver observer) {
  std::lock_guard lock(observerMu());
  observerSlot() = std::move(observer);
}

void noteFolderSyncAsked(std::string_view nodeId, std::string_view folderId, int reason) {
  FolderSyncObserver observer;
  {
    std::lock_guard lock(observerMu());
    observer = observerSlot();
  }
  if (observer) observer(nodeId, folderId, reason);
}

void fanoutCustomFolderChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               const ListItems& items, bool deleted) {
  // Tested first because calling an empty std::function throws.
  if (auto fn = loadedSteps().fanout) fn(inst, tId, nodeId, items, deleted);
}

ListItems customFolderPage(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, std::string_view afterUniqueId, int32_t limit) {
  if (auto fn = loadedSteps().page) return fn(inst, tId, nodeId, folderId, afterUniqueId, limit);
  return {};
}

}  // namespace pc::api_impl::conv_folder
