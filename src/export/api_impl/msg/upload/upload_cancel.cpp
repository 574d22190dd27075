/*
 * Keeps two records under one mutex, both keyed by trimmed message id: the signals of running
 * uploads, and the ids marked as cancelled. An upload registers to get its signal and releases it
 * at the end; a cancel from another thread closes the signal through the map. A mark outlives the
 * upload until it is cleared or the id registers again.
 */
#include "export/api_impl/msg/upload/upload_cancel.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "tools/text/text.h"

namespace pc::api_impl::msg_upload {
namespace {

struct CancelRegistry {
  std::mutex mu;
  std::map<std::string, CancelSignalPtr, std::less<>> running;
  std::set<std::string, std::less<>> cancelled;
};

// Never destroyed: uploads still running on other threads while the process exits may reach it
// after the statics have gone.
CancelRegistry& registry() {
  static auto* r = new CancelRegistry;
  return *r;
}

// Under the registry's lock.
bool closeRunning(CancelRegistry& r, const std::string& id) {
  auto it = r.running.find(id);
  if (it == r.running.end()) return false;
  // Taken out before the erase, which destroys the map's pointer. With the entry gone, a second
  // cancel finds nothing and answers false. Close runs under the non-recursive lock, so nothing it
  // triggers may call back into this registry on the same thread.
  CancelSignalPtr signal = std::move(it->second);
  r.running.erase(it);
  signal->Close();
  return true;
}

}  // namespace

CancelSignalPtr registerUploadCancel(std::string_view msgId) {
  auto signal = std::make_shared<CancelSignal>();
  const std::string id = text::Trimmed(msgId);
  // A blank id still gets a working signal, but no cancel by id can reach it.
  if (id.empty()) return signal;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.running[id] = signal;
  r.cancelled.erase(id);
  return signal;
}

bool cancelUploadTask(std::string_view msgId) {
  const std::string id = text::Trimmed(msgId);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return closeRunning(r, id);
}

bool cancelAndMarkUpload(std::string_view msgId) {
  const std::string id = text::Trimmed(msgId);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  const bool stopped = closeRunning(r, id);
  // Marked even when nothing was running, and under the same lock, so no registration can slip in
  // between stop and mark.
  if (!id.empty()) r.cancelled.insert(id);
  return stopped;
}

void removeUploadCancel(std::string_view msgId, const CancelSignalPtr& signal) {
  (void)releaseUploadCancel(msgId, signal);
}

bool releaseUploadCancel(std::string_view msgId, const CancelSignalPtr& signal) {
  const std::string id = text::Trimmed(msgId);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.running.find(id);
  // Removes only the caller's own signal: an older upload that ends late must not drop a newer one
  // under the same id.
  if (it != r.running.end() && it->second == signal) r.running.erase(it);
  return signal && signal->Closed();
}

void markUploadCancelled(std::string_view msgId) {
  const std::string id = text::Trimmed(msgId);
  if (id.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.cancelled.insert(id);
}

bool isUploadCancelled(std::string_view msgId) {
  const std::string id = text::Trimmed(msgId);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.cancelled.contains(id);
}

void clearUploadCancelled(std::string_view msgId) {
  const std::string id = text::Trimmed(msgId);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.cancelled.erase(id);
}

}  // namespace pc::api_impl::msg_upload
